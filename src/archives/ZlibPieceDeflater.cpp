#include "archives/ZlibPieceDeflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archives/ArchiveError.h"

namespace vorn {
namespace {

constexpr size_t kWindow = size_t{1} << MAX_WBITS;

}  // namespace

ZlibPieceDeflater::ZlibPieceDeflater(size_t piece_size) : piece_size_(std::max<size_t>(piece_size, 1)) {}

ZlibPieceDeflater::~ZlibPieceDeflater() {
  {
    // Left without Finish (the input's producer failed): what is not taken yet is dropped.
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken_ = pieces_.size();
  }
  published_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void ZlibPieceDeflater::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (chunks_.empty() || newest_used_ == piece_size_) {
      if (!chunks_.empty()) Publish(false);
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(piece_size_));
      newest_used_ = 0;
    }
    const size_t part = std::min(bytes.size(), piece_size_ - newest_used_);
    std::memcpy(chunks_.back().get() + newest_used_, bytes.data(), part);
    newest_used_ += part;
    size_ += part;
    bytes.remove_prefix(part);
  }
}

void ZlibPieceDeflater::Publish(bool last) {
  Piece piece;
  piece.input = std::string_view(chunks_.empty() ? nullptr : chunks_.back().get(), newest_used_);
  piece.last = last;
  // The window may reach back over several small chunks.
  const size_t before = chunks_.empty() ? 0 : chunks_.size() - 1;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(size_ - newest_used_, kWindow));
  piece.window.resize(wanted);
  for (size_t chunk = before; wanted > 0; --chunk) {
    const size_t part = std::min(wanted, piece_size_);
    wanted -= part;
    std::memcpy(piece.window.data() + wanted, chunks_[chunk - 1].get() + piece_size_ - part, part);
  }
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
    closed_ = last;
  }
  published_.notify_all();
  // Helpers start with the first piece that is not the last: an input of one piece needs none.
  if (!last && helpers_.empty()) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < cores; ++i) helpers_.emplace_back([this] { Work(true); });
  }
}

void ZlibPieceDeflater::Work(bool until_closed) {
  for (;;) {
    Piece* piece;
    {
      std::unique_lock lock(mutex_);
      if (until_closed) published_.wait(lock, [this] { return taken_ < pieces_.size() || closed_; });
      if (taken_ == pieces_.size()) return;
      piece = &pieces_[taken_++];
    }
    try {
      Deflate(*piece);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

// Raw deflate primed with the window, so that matches reach back across the piece boundary as they would in
// one stream. A piece that is not the last ends with a sync flush: its output ends on a byte boundary in a
// block that is not final, so the next piece follows it directly.
void ZlibPieceDeflater::Deflate(Piece& piece) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ArchiveError("compression error: out of memory");
  if (!piece.window.empty())
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(piece.window.data()),
                         static_cast<uInt>(piece.window.size()));
  // A sync flush adds an empty stored block (5 bytes) and up to one byte of alignment.
  const size_t room = deflateBound(&stream, static_cast<uLong>(piece.input.size())) + 6;
  piece.packed = std::make_unique_for_overwrite<char[]>(room);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.input.data()));
  stream.avail_in = static_cast<uInt>(piece.input.size());
  stream.next_out = reinterpret_cast<Bytef*>(piece.packed.get());
  stream.avail_out = static_cast<uInt>(room);
  const int status = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool complete =
      piece.last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  piece.packed_size = room - stream.avail_out;
  deflateEnd(&stream);
  if (!complete) throw ArchiveError("compression error");
  piece.adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(piece.input.data()),
                        static_cast<uInt>(piece.input.size()));
}

std::string ZlibPieceDeflater::Finish() {
  Publish(true);
  Work(false);
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  if (failure_) std::rethrow_exception(failure_);

  // One zlib stream: the header of zlib's default level, the pieces, and the checksum of the whole input.
  size_t packed_size = 6;
  for (const Piece& piece : pieces_) packed_size += piece.packed_size;
  std::string out = "\x78\x9c";
  out.reserve(packed_size);
  uLong adler = adler32(0, nullptr, 0);
  for (const Piece& piece : pieces_) {
    out.append(piece.packed.get(), piece.packed_size);
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.input.size()));
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

}  // namespace vorn
