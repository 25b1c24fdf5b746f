#include "archives/ZlibCodec.h"

#include <zlib.h>
#ifdef VORN_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "archives/ArchiveError.h"

namespace vorn {

namespace {
// deflate's best case: 258 bytes from one bit pair, about 1032 to 1.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kMaxSlice = size_t{1} << 30;
// The recorded size is trusted for the first buffer only up to this; larger output grows by doubling.
constexpr size_t kMaxFirstBuffer = size_t{64} << 20;
}  // namespace

std::string InflateZlib(std::string_view packed, size_t expected_size) {
  std::string out;
  InflateZlib(packed, expected_size, out);
  return out;
}

void InflateZlib(std::string_view packed, size_t expected_size, std::string& out) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  out.clear();
  int status = Z_OK;
  size_t fed = 0;
  size_t first = std::min(expected_size, kMaxFirstBuffer);
  if (packed.size() < kMaxFirstBuffer / kMaxInflateRatio)
    first = std::min(first, packed.size() * kMaxInflateRatio);
  while (status == Z_OK) {
    // zlib takes at most 4 GiB per call; feed large inputs in slices.
    if (stream.avail_in == 0 && fed < packed.size()) {
      stream.avail_in = static_cast<uInt>(std::min(packed.size() - fed, kMaxSlice));
      fed += stream.avail_in;
    }
    size_t used = out.size();
    size_t grow = std::min(std::max<size_t>(used == 0 ? first : used, 4096), kMaxSlice);
    out.resize(used + grow);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(grow);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + grow - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == packed.size()) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw ArchiveError("decompression error: damaged or incomplete zlib stream");
}

int64_t InflatedLengthStreaming(std::string_view packed) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(std::min(packed.size(), kMaxSlice));
  static thread_local unsigned char window[256 * 1024];
  // Z_FINISH: a stream that ends within one call needs no window of its own, so its output is not copied
  // again. Z_BUF_ERROR with the output full only asks for more room.
  int status = Z_OK;
  int64_t length = 0;
  while ((status == Z_OK || (status == Z_BUF_ERROR && stream.avail_out == 0)) && length <= INT32_MAX) {
    stream.next_out = window;
    stream.avail_out = sizeof window;
    status = inflate(&stream, Z_FINISH);
    length += static_cast<int64_t>(sizeof window - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END && length <= INT32_MAX ? length : -1;
}

#ifdef VORN_LIBDEFLATE
namespace {

// Streams recorded as longer than this are checked by the streaming inflate, so no thread holds more.
constexpr int64_t kWholeStreamLimit = int64_t{8} << 20;

// libdeflate inflates a whole stream in one call, about twice as fast as zlib; each thread keeps one
// decompressor and one output buffer.
struct WholeStreamInflater {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::unique_ptr<char[]> output;
  size_t room = 0;

  WholeStreamInflater() = default;
  WholeStreamInflater(const WholeStreamInflater&) = delete;
  WholeStreamInflater& operator=(const WholeStreamInflater&) = delete;
  ~WholeStreamInflater() { libdeflate_free_decompressor(decompressor); }
};

}  // namespace

int64_t InflatedLength(std::string_view packed, int64_t recorded_size) {
  if (recorded_size < 0 || recorded_size > kWholeStreamLimit) return InflatedLengthStreaming(packed);
  thread_local WholeStreamInflater inflater;
  if (inflater.decompressor == nullptr) throw ArchiveError("decompression error: out of memory");
  const size_t size = static_cast<size_t>(recorded_size);
  if (inflater.room < std::max<size_t>(size, 1)) {
    inflater.room = std::max<size_t>(size, 64 * 1024);
    inflater.output = std::make_unique_for_overwrite<char[]>(inflater.room);
  }
  size_t length = 0;
  switch (libdeflate_zlib_decompress(inflater.decompressor, packed.data(), packed.size(),
                                     inflater.output.get(), size, &length)) {
    case LIBDEFLATE_SUCCESS:
      return static_cast<int64_t>(length);
    case LIBDEFLATE_INSUFFICIENT_SPACE:  // recorded too short: the stream may still be whole
      return InflatedLengthStreaming(packed);
    default:
      return -1;
  }
}
#else
int64_t InflatedLength(std::string_view packed, int64_t) {
  return InflatedLengthStreaming(packed);
}
#endif

namespace {

// Large inputs are deflated in pieces of about this size, shared out between the cores.
constexpr size_t kPiece = size_t{1} << 20;
// adler32_combine takes a signed long length, 32 bits wide on Windows.
constexpr size_t kMaxPiece = size_t{1} << 30;
constexpr size_t kWindow = size_t{1} << MAX_WBITS;

struct DeflatedPiece {
  std::unique_ptr<char[]> packed;  // not cleared before deflate fills it
  size_t size = 0;
  uLong adler = 0;
};

// Raw deflate of data[begin, end), primed with the window of input before it so that matches reach back
// across the piece boundary as they would in one stream. A piece that is not the last ends with a sync
// flush: its output ends on a byte boundary in a block that is not final, so the next piece follows it
// directly.
DeflatedPiece DeflatePiece(std::string_view data, size_t begin, size_t end) {
  const bool last = end == data.size();
  z_stream stream = {};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ArchiveError("compression error: out of memory");
  const size_t primed = std::min(begin, kWindow);
  if (primed > 0)
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(data.data() + begin - primed),
                         static_cast<uInt>(primed));
  // A sync flush adds an empty stored block (5 bytes) and up to one byte of alignment.
  const size_t room = deflateBound(&stream, static_cast<uLong>(end - begin)) + 6;
  DeflatedPiece piece{std::make_unique_for_overwrite<char[]>(room)};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + begin));
  stream.avail_in = static_cast<uInt>(end - begin);
  stream.next_out = reinterpret_cast<Bytef*>(piece.packed.get());
  stream.avail_out = static_cast<uInt>(room);
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool complete =
      last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  piece.size = room - stream.avail_out;
  deflateEnd(&stream);
  if (!complete) throw ArchiveError("compression error");
  piece.adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data() + begin),
                        static_cast<uInt>(end - begin));
  return piece;
}

}  // namespace

std::string DeflateZlib(std::string_view data) {
  return DeflateZlibInPieces(data, data.size() / kPiece);
}

std::string DeflateZlibInPieces(std::string_view data, size_t pieces) {
  pieces = std::max({pieces, size_t{1}, (data.size() + kMaxPiece - 1) / kMaxPiece});
  const size_t piece_size = std::max<size_t>((data.size() + pieces - 1) / pieces, 1);
  pieces = std::max<size_t>((data.size() + piece_size - 1) / piece_size, 1);  // none of them empty
  // Every thread takes the next piece not yet taken, so a thread that gets no core holds up one piece only.
  std::vector<DeflatedPiece> deflated(pieces);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < pieces;) {
      const size_t begin = i * piece_size;
      deflated[i] = DeflatePiece(data, begin, std::min(begin + piece_size, data.size()));
    }
  };
  const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), pieces);
  std::vector<std::future<void>> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.push_back(std::async(std::launch::async, work));
  work();
  for (std::future<void>& helper : helpers) helper.get();

  // One zlib stream: the header of zlib's default level, the pieces, and the checksum of the whole input.
  size_t packed_size = 6;
  for (const DeflatedPiece& piece : deflated) packed_size += piece.size;
  std::string out = "\x78\x9c";
  out.reserve(packed_size);
  uLong adler = adler32(0, nullptr, 0);
  for (size_t i = 0; i < pieces; ++i) {
    out.append(deflated[i].packed.get(), deflated[i].size);
    const size_t size = std::min(piece_size, data.size() - i * piece_size);
    adler = adler32_combine(adler, deflated[i].adler, static_cast<z_off_t>(size));
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

}  // namespace vorn
