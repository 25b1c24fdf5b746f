// One zlib stream built from input that arrives in parts, deflated on every core while the input is still
// being produced.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn {

// The input is cut into pieces of `piece_size` bytes. A piece is deflated at zlib's default level, primed
// with the 32 KiB before it, as soon as the input after it begins, by threads of its own; Finish deflates
// the rest on every core. The pieces join into one ordinary zlib stream (the adler32 sums combined); an
// input no longer than one piece gives exactly what zlib's compress() gives.
class ZlibPieceDeflater {
 public:
  explicit ZlibPieceDeflater(size_t piece_size);
  ZlibPieceDeflater(const ZlibPieceDeflater&) = delete;
  ZlibPieceDeflater& operator=(const ZlibPieceDeflater&) = delete;
  ~ZlibPieceDeflater();

  void Append(std::string_view bytes);
  uint64_t Size() const { return size_; }
  // The whole stream; called once, after the last Append. Raises ArchiveError when zlib fails.
  std::string Finish();

 private:
  struct Piece {
    std::string_view input;
    std::string window;  // the input before the piece, up to 32 KiB
    bool last = false;
    std::unique_ptr<char[]> packed;  // not cleared before deflate fills it
    size_t packed_size = 0;
    unsigned long adler = 0;
  };

  // Hands the newest chunk of input to the deflating threads.
  void Publish(bool last);
  // Deflates pieces that no other thread has taken; with `until_closed`, waits for more until Finish.
  void Work(bool until_closed);
  static void Deflate(Piece& piece);

  const size_t piece_size_;
  uint64_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;  // the input, piece_size_ bytes each but the newest
  size_t newest_used_ = 0;                       // bytes of the newest chunk filled

  std::mutex mutex_;
  std::condition_variable published_;
  std::deque<Piece> pieces_;  // references stay valid as pieces are added
  size_t taken_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;
};

}  // namespace vorn
