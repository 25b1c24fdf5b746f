/*
 * Opens files as Win32 handles and reads, writes, resizes and flushes them behind the File
 * interface. File::Open turns the mode into access and sharing rights, gets the handle and passes
 * it to a WinFile, which owns it from then on and closes it. Reads and writes carry their own
 * offset, so no call depends on where an earlier one left the file pointer. Failures show in the
 * return value; the system keeps the reason per thread, so LastFileError must be called on the
 * same thread before another system call replaces it.
 */
#include <windows.h>

#include "platform/File.h"
#include "platform/win/WinLinks.h"
#include "platform/win/WinText.h"

namespace vorn {
namespace {

std::string LastErrorText() {
  wchar_t* message = nullptr;
  // The system allocates the text, hence the LocalFree below. Inserts are ignored because no
  // arguments are passed for placeholders such as %1.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = message ? WideToUtf8(message) : "error " + std::to_string(GetLastError());
  LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

class WinFile final : public File {
 public:
  explicit WinFile(HANDLE handle) : handle_(handle) {}
  ~WinFile() override { CloseHandle(handle_); }

  // Reads at most 1 GiB a call, so fewer bytes than asked for do not mean the end of the file; 0
  // does, and -1 is a failure.
  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    OVERLAPPED at = {};
    // The offset is split into two 32-bit halves: 5 GiB is 0x140000000, which gives Offset
    // 0x40000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(handle_, data, chunk, &n, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    const char* in = static_cast<const char*>(data);
    while (size > 0) {
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD n = 0;
      // A write of no bytes counts as a failure, since the loop would otherwise never end. Pieces
      // written before a failure stay in the file.
      if (!WriteFile(handle_, in, chunk, &n, &at) || n == 0) return false;
      in += n;
      offset += n;
      size -= n;
    }
    return true;
  }

  int64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_, &size) ? size.QuadPart : -1;
  }

  // SetEndOfFile cuts or extends the file at the file pointer, so the pointer must be moved first.
  bool Truncate(uint64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
  }

  bool Flush() override { return FlushFileBuffers(handle_) != 0; }

  // Two paths that lead to the same file give the same text, volume number first and then the file
  // index; empty when the system cannot tell.
  std::string Identity() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) return {};
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::string LastFileError() {
  return LastErrorText();
}

std::unique_ptr<File> File::Open(const std::string& path, FileMode mode, std::string* error) {
  const std::wstring wide = WidePath(path);
  DWORD access = GENERIC_READ, share = 0;
  switch (mode) {
    case FileMode::kRead:
      // Other readers are let in but no writer, so this open also fails while a handle with write
      // access exists.
      share = FILE_SHARE_READ;
      break;
    case FileMode::kReadWrite:
    case FileMode::kReadWriteOwned:
      access |= GENERIC_WRITE;
      share = FILE_SHARE_READ;
      break;
    // `share` stays 0 for these two: nobody else can open the file for reading or writing until
    // the handle is closed.
    case FileMode::kReadWriteExclusive:
    case FileMode::kCreate:
      access |= GENERIC_WRITE;
      break;
  }
  HANDLE handle =
      mode == FileMode::kCreate
          ? CreateFresh(wide, access, share)
          : CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL |
                            (mode == FileMode::kReadWriteOwned ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                        nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  // Checked on the open handle rather than on the path beforehand, so the answer is about the very
  // file that will be written.
  if (mode == FileMode::kReadWriteOwned && !IsFileOfName(handle, wide)) {
    CloseHandle(handle);
    if (error) *error = "a link is in its place";
    return nullptr;
  }
  return std::make_unique<WinFile>(handle);
}

}  // namespace vorn
