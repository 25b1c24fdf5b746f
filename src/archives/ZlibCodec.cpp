#include "archives/ZlibCodec.h"

#include <zlib.h>
#ifdef VORN_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <memory>

#include "archives/ArchiveError.h"
#include "archives/ZlibPieceDeflater.h"

namespace vorn {

namespace {
// deflate's best case: 258 bytes from one bit pair, about 1032 to 1.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kMaxSlice = size_t{1} << 30;
// The recorded size is trusted for the first buffer only up to this; larger output grows by doubling.
constexpr size_t kMaxFirstBuffer = size_t{64} << 20;
constexpr const char* kDamagedStream = "decompression error: damaged or incomplete zlib stream";
constexpr const char* kLongerThanRecorded = "decompression error: zlib stream longer than its recorded size";
}  // namespace

#ifdef VORN_LIBDEFLATE
namespace {

// Streams recorded as longer than this are checked by the streaming inflate, so no thread holds more.
constexpr int64_t kWholeStreamLimit = int64_t{8} << 20;

// libdeflate inflates a whole stream in one call, about twice as fast as zlib and with a far faster
// checksum; each thread keeps one decompressor and one output buffer for the checks.
struct WholeStreamInflater {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::unique_ptr<char[]> output;
  size_t room = 0;

  WholeStreamInflater() = default;
  WholeStreamInflater(const WholeStreamInflater&) = delete;
  WholeStreamInflater& operator=(const WholeStreamInflater&) = delete;
  ~WholeStreamInflater() { libdeflate_free_decompressor(decompressor); }
};

WholeStreamInflater& ThreadInflater() {
  thread_local WholeStreamInflater inflater;
  if (inflater.decompressor == nullptr) throw ArchiveError("decompression error: out of memory");
  return inflater;
}

// One call when the stream fits the size its archive records; false leaves a longer stream to zlib.
bool InflateIntoRecordedSize(std::string_view packed, size_t recorded_size, std::string& out) {
  if (recorded_size == 0) return false;
  out.resize(recorded_size);
  size_t length = 0;
  switch (libdeflate_zlib_decompress(ThreadInflater().decompressor, packed.data(), packed.size(), out.data(),
                                     recorded_size, &length)) {
    case LIBDEFLATE_SUCCESS:
      out.resize(length);
      return true;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return false;
    default:
      throw ArchiveError(kDamagedStream);
  }
}

}  // namespace

int64_t InflatedLength(std::string_view packed, int64_t recorded_size) {
  if (recorded_size < 0 || recorded_size > kWholeStreamLimit) return InflatedLengthStreaming(packed);
  WholeStreamInflater& inflater = ThreadInflater();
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
namespace {
bool InflateIntoRecordedSize(std::string_view, size_t, std::string&) {
  return false;
}
}  // namespace

int64_t InflatedLength(std::string_view packed, int64_t) {
  return InflatedLengthStreaming(packed);
}
#endif

std::string InflateZlib(std::string_view packed, size_t expected_size) {
  std::string out;
  InflateZlib(packed, expected_size, out);
  return out;
}

namespace {

// Inflates into `out`, raising when the stream produces more than `limit` bytes.
void InflateUpTo(std::string_view packed, size_t expected_size, size_t limit, std::string& out) {
  size_t first = std::min(expected_size, kMaxFirstBuffer);
  if (packed.size() < kMaxFirstBuffer / kMaxInflateRatio)
    first = std::min(first, packed.size() * kMaxInflateRatio);
  // A stream recorded as larger than the first buffer goes straight to zlib instead of being inflated into
  // that buffer only to be found too long.
  const bool may_fit_first = first < kMaxFirstBuffer || first == expected_size;
  if (may_fit_first && InflateIntoRecordedSize(packed, first, out)) return;
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  out.clear();
  int status = Z_OK;
  size_t fed = 0;
  while (status == Z_OK) {
    // zlib takes at most 4 GiB per call; feed large inputs in slices.
    if (stream.avail_in == 0 && fed < packed.size()) {
      stream.avail_in = static_cast<uInt>(std::min(packed.size() - fed, kMaxSlice));
      fed += stream.avail_in;
    }
    size_t used = out.size();
    size_t grow = std::min({std::max<size_t>(used == 0 ? first : used, 4096), kMaxSlice, limit - used});
    // At the limit, one byte more is asked for: a stream that gives it goes past the limit.
    unsigned char beyond;
    if (grow > 0) out.resize(used + grow);
    stream.next_out = grow > 0 ? reinterpret_cast<Bytef*>(out.data() + used) : &beyond;
    stream.avail_out = grow > 0 ? static_cast<uInt>(grow) : 1;
    status = inflate(&stream, Z_NO_FLUSH);
    if (grow == 0 && stream.avail_out == 0) {
      inflateEnd(&stream);
      throw ArchiveError(kLongerThanRecorded);
    }
    out.resize(used + grow - (grow > 0 ? stream.avail_out : 0));
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == packed.size()) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw ArchiveError(kDamagedStream);
}

}  // namespace

void InflateZlib(std::string_view packed, size_t expected_size, std::string& out) {
  InflateUpTo(packed, expected_size, out.max_size(), out);
}

void InflateZlibAtMost(std::string_view packed, size_t limit, std::string& out) {
  InflateUpTo(packed, limit, limit, out);
}

void InflateZlibInPieces(std::string_view packed, size_t limit,
                         const std::function<void(std::string_view piece)>& write) {
  constexpr size_t kPiece = size_t{1} << 20;
  struct Stream {
    z_stream z = {};
    ~Stream() { inflateEnd(&z); }
  } stream;
  if (inflateInit(&stream.z) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
  int status = Z_OK;
  size_t fed = 0, total = 0;
  while (status == Z_OK) {
    if (stream.z.avail_in == 0 && fed < packed.size()) {
      stream.z.avail_in = static_cast<uInt>(std::min(packed.size() - fed, kMaxSlice));
      fed += stream.z.avail_in;
    }
    stream.z.next_out = reinterpret_cast<Bytef*>(piece.get());
    stream.z.avail_out = static_cast<uInt>(kPiece);
    status = inflate(&stream.z, Z_NO_FLUSH);
    const size_t produced = kPiece - stream.z.avail_out;
    if (produced > limit - total) throw ArchiveError(kLongerThanRecorded);
    total += produced;
    if (produced > 0) write(std::string_view(piece.get(), produced));
    if (status == Z_BUF_ERROR && stream.z.avail_in == 0 && fed == packed.size()) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  if (status != Z_STREAM_END) throw ArchiveError(kDamagedStream);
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

namespace {

// Large inputs are deflated in pieces of about this size, shared out between the cores.
constexpr size_t kPiece = size_t{1} << 20;
// adler32_combine takes a signed long length, 32 bits wide on Windows.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

std::string DeflateZlib(std::string_view data) {
  return DeflateZlibInPieces(data, data.size() / kPiece);
}

std::string DeflateZlibInPieces(std::string_view data, size_t pieces) {
  pieces = std::max({pieces, size_t{1}, (data.size() + kMaxPiece - 1) / kMaxPiece});
  ZlibPieceDeflater deflater((data.size() + pieces - 1) / pieces);
  deflater.Append(data);
  return deflater.Finish();
}

}  // namespace vorn
