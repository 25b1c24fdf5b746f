#include "archives/ZlibCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "GrfFixture.h"
#include "archives/ArchiveError.h"
#include "archives/ZlibPieceDeflater.h"
#include "support/PeakMemory.h"
#include "support/ZlibStreams.h"

namespace vorn {
namespace {

// A 16 KiB run of random bytes, repeated with now and then a byte changed: nearly every byte is a match
// for the run before it, so a piece that cannot see the bytes before its start costs a run of literals.
std::string Repetitive(size_t size) {
  std::mt19937 random(7);
  std::string run(16 * 1024, '\0');
  for (char& c : run) c = static_cast<char>(random());
  std::string out;
  while (out.size() < size) {
    run[random() % run.size()] = static_cast<char>(random());
    out += run;
  }
  out.resize(size);
  return out;
}

// zlib's own one-call inflate, as another tool would read the stream.
std::string PlainInflate(const std::string& packed, size_t size) {
  std::string out(size + 1, '\0');
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
            Z_OK);
  out.resize(length);
  return out;
}

// Whatever the split, the pieces form one zlib stream (header, deflate blocks, checksum of the whole input)
// that plain inflate reads, and matches reach across piece boundaries as in one stream.
TEST(ZlibCodec, PiecesJoinIntoOneStream) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{32 * 1024 + 1}, size_t{(1 << 20) + 7}}) {
    const std::string data = Repetitive(size);
    const std::string whole = Compress(data);
    for (size_t pieces : {1, 2, 3, 7}) {
      const std::string packed = DeflateZlibInPieces(data, pieces);
      EXPECT_EQ(PlainInflate(packed, size), data) << size << " in " << pieces;
      EXPECT_EQ(InflateZlib(packed, size), data) << size << " in " << pieces;
      EXPECT_LE(packed.size(), whole.size() + 64 * pieces) << size << " in " << pieces;
      if (pieces == 1) {
        EXPECT_EQ(packed, whole) << size;
      }
    }
  }
}

// Input that arrives in parts of any size, split over pieces or not, gives the stream the whole input gives.
TEST(ZlibCodec, InputInPartsGivesTheSameStream) {
  const std::string data = Repetitive(300000);
  for (size_t pieces : {1, 4, 90}) {
    const size_t piece_size = (data.size() + pieces - 1) / pieces;
    for (size_t part : {1, 777, 40000, 300000}) {
      ZlibPieceDeflater deflater(piece_size);
      for (size_t at = 0; at < data.size(); at += part)
        deflater.Append(std::string_view(data).substr(at, part));
      EXPECT_EQ(deflater.Size(), data.size());
      EXPECT_EQ(deflater.Finish(), DeflateZlibInPieces(data, pieces))
          << pieces << " pieces, parts of " << part;
    }
  }
}

// A damaged piece or checksum is found by every reader: the joined stream is checked as a whole.
TEST(ZlibCodec, JoinedStreamCarriesTheChecksumOfTheWholeInput) {
  const std::string data = Repetitive(200000);
  const std::string packed = DeflateZlibInPieces(data, 3);
  std::string wrong_sum = packed;
  wrong_sum.back() ^= 1;
  EXPECT_THROW(InflateZlib(wrong_sum, data.size()), ArchiveError);
  const std::string cut = packed.substr(0, packed.size() * 2 / 3);
  EXPECT_THROW(InflateZlib(cut, data.size()), ArchiveError);
}

// The size an archive records only sizes the first buffer: whatever it says, the output is the stream's,
// and a reused output buffer holds nothing of the previous entry.
TEST(ZlibCodec, RecordedSizeNeverChangesTheOutput) {
  std::string large(300000, 'x');
  for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>(i);
  const std::string packed = DeflateZlib(large);
  std::string out(1000000, 'o');
  for (size_t expected : {size_t{0}, size_t{1}, large.size() - 1, large.size(), large.size() + 1,
                          size_t{1} << 31, ~size_t{0}}) {
    InflateZlib(packed, expected, out);
    EXPECT_EQ(out, large) << expected;
    EXPECT_EQ(InflateZlib(packed, expected), large) << expected;
  }
  InflateZlib(DeflateZlib("tiny"), ~size_t{0}, out);
  EXPECT_EQ(out, "tiny");
  EXPECT_THROW(InflateZlib(packed.substr(0, packed.size() / 2), large.size(), out), ArchiveError);
}

TEST(ZlibCodec, LargeInputsAreSplitAndReadBack) {
  const std::string data = Repetitive((5 << 20) + 3);
  EXPECT_EQ(PlainInflate(DeflateZlib(data), data.size()), data);
}

// Defragmenting keeps an entry only when its stream inflates whole, and reading an entry gives its content
// only then. Every way of inflating (the one-call inflate where it is built, and zlib's that it falls back
// on) agrees on every stream, whatever length is recorded.
TEST(ZlibCodec, EveryInflateFindsEveryDamage) {
  const std::string content = Repetitive(300000);
  const std::string good = Compress(content);
  std::string with_dictionary;
  {
    z_stream stream = {};
    ASSERT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>("resource"), 8), Z_OK);
    with_dictionary.resize(deflateBound(&stream, 1000));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = 1000;
    stream.next_out = reinterpret_cast<Bytef*>(with_dictionary.data());
    stream.avail_out = static_cast<uInt>(with_dictionary.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    with_dictionary.resize(stream.total_out);
    deflateEnd(&stream);
  }
  std::string wrong_sum = good;
  wrong_sum.back() ^= 1;
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    std::string packed;
    int64_t length;
  } cases[] = {
      {"whole", good, static_cast<int64_t>(content.size())},
      {"padded as stored", good + std::string(7, '\0'), static_cast<int64_t>(content.size())},
      {"stored blocks", Compress(content, 0), static_cast<int64_t>(content.size())},
      {"empty input", Compress(""), 0},
      {"joined pieces", DeflateZlibInPieces(content, 3), static_cast<int64_t>(content.size())},
      {"cut in the data", good.substr(0, good.size() / 2), -1},
      {"cut in the checksum", good.substr(0, good.size() - 2), -1},
      {"wrong checksum", wrong_sum, -1},
      {"flipped byte", flipped, -1},
      {"no stream", std::string(40, '\x33'), -1},
      {"nothing", "", -1},
      {"raw deflate", good.substr(2), -1},
      {"preset dictionary", with_dictionary, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InflatedLengthStreaming(c.packed), c.length) << c.what;
    const int64_t real = static_cast<int64_t>(content.size());
    for (int64_t recorded : {c.length, int64_t{-1}, int64_t{0}, real - 1, real + 1, int64_t{1} << 30}) {
      EXPECT_EQ(InflatedLength(c.packed, recorded), c.length) << c.what << ", recorded " << recorded;
      std::string out;
      if (c.length < 0) {
        EXPECT_THROW(InflateZlib(c.packed, static_cast<size_t>(recorded), out), ArchiveError)
            << c.what << ", recorded " << recorded;
      } else {
        InflateZlib(c.packed, static_cast<size_t>(recorded), out);
        EXPECT_EQ(out, content.substr(0, static_cast<size_t>(c.length)))
            << c.what << ", recorded " << recorded;
      }
    }
  }
}

// A recorded size bounds the inflate: a stream that fits it (to the byte) inflates whole, one that goes past
// it raises, and a bomb recorded as 16 bytes costs no more memory than its packed bytes.
TEST(ZlibCodec, InflatesAtMostTheRecordedSize) {
  const std::string content = Repetitive(300000);
  const std::string packed = DeflateZlib(content);
  std::string out = "reused";
  for (size_t limit : {content.size(), content.size() + 1, size_t{1} << 30}) {
    InflateZlibAtMost(packed, limit, out);
    EXPECT_EQ(out, content) << limit;
  }
  for (size_t limit : {size_t{0}, size_t{16}, content.size() - 1})
    EXPECT_THROW(InflateZlibAtMost(packed, limit, out), ArchiveError) << limit;
  EXPECT_THROW(InflateZlibAtMost(packed.substr(0, packed.size() / 2), content.size(), out), ArchiveError);
  InflateZlibAtMost(DeflateZlib(""), 0, out);
  EXPECT_EQ(out, "");

  ASSERT_EQ(InflatedLengthStreaming(DeflatedZeros(5)), 5 << 20) << "the bomb fixture itself";
  const std::string bomb = DeflatedZeros(4096);  // 4 GiB of zeros in 4 MiB
  const bool counted = ResetPeakMemory();
  EXPECT_THROW(InflateZlibAtMost(bomb, 16, out), ArchiveError);
  EXPECT_THROW(InflateZlibAtMost(bomb, size_t{100} << 20, out), ArchiveError);
  if (counted) EXPECT_LE(*PeakMemory(), kMemoryBound);
}

// In pieces, the output is the stream's, no piece is larger than 1 MiB, and nothing past the limit is ever
// handed on: a bomb costs one piece of memory, however large a size it records.
TEST(ZlibCodec, InflatesInPiecesAtMostTheRecordedSize) {
  const std::string content = Repetitive((3 << 20) + 5);
  const std::string packed = DeflateZlib(content);
  std::string joined;
  size_t largest = 0;
  auto join = [&](std::string_view piece) {
    joined.append(piece);
    largest = std::max(largest, piece.size());
  };
  for (size_t limit : {content.size(), ~size_t{0}}) {
    joined.clear();
    InflateZlibInPieces(packed, limit, join);
    EXPECT_EQ(joined, content) << limit;
    EXPECT_LE(largest, size_t{1} << 20);
  }
  for (size_t limit : {size_t{0}, content.size() - 1}) {
    joined.clear();
    EXPECT_THROW(InflateZlibInPieces(packed, limit, join), ArchiveError) << limit;
    EXPECT_LE(joined.size(), limit);
  }
  EXPECT_THROW(InflateZlibInPieces(packed.substr(0, packed.size() / 2), content.size(), join), ArchiveError);

  const std::string bomb = DeflatedZeros(4096);
  const bool counted = ResetPeakMemory();
  uint64_t handed = 0;
  EXPECT_THROW(
      InflateZlibInPieces(bomb, size_t{256} << 20, [&](std::string_view piece) { handed += piece.size(); }),
      ArchiveError);
  EXPECT_EQ(handed, uint64_t{256} << 20);
  if (counted) EXPECT_LE(*PeakMemory(), kMemoryBound);
}

}  // namespace
}  // namespace vorn
