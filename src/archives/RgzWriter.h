// Writes RGZ bundles: "d", "f" and "e" records compressed as one gzip member.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace vorn {

class File;

class RgzWriter {
 public:
  // Creates the bundle at `path`, replacing any file there. Raises ArchiveError when it cannot.
  explicit RgzWriter(const std::string& path);
  ~RgzWriter();
  RgzWriter(const RgzWriter&) = delete;
  RgzWriter& operator=(const RgzWriter&) = delete;

  // Names are at most 254 bytes (the record stores length + 1 in one byte); longer ones raise ArchiveError.
  void AddDirectory(std::string_view name);
  void AddFile(std::string_view name, std::string_view content);
  // Writes the "e" record, ends the gzip member and flushes the file.
  void Finish();

 private:
  void AddRecord(char type, std::string_view name);
  void Deflate(std::string_view data, int flush);

  std::unique_ptr<File> file_;
  std::unique_ptr<z_stream_s> stream_;
};

}  // namespace vorn
