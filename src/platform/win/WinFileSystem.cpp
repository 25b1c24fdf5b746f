/*
 * Carries out the file and directory operations of the platform layer with Win32 calls: tests,
 * deletion, copying, renaming, access rights, listing and path queries. Each path is turned into a
 * wide string for the system, and names that come back are converted again. The functions keep no
 * state of their own, but ChangeDirectory sets the current directory of the whole process, by
 * which relative paths are resolved. Most failures show only as false or an empty result, without
 * a reason.
 */
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/win/WinLinks.h"
#include "platform/win/WinText.h"

namespace vorn {

char PathSeparator() {
  return '\\';
}

std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// False for a directory, and also when the attributes cannot be read for whatever reason.
bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Deleted through a handle, which a file in use (opened without sharing deletion) refuses. DeleteFileW is
// not used: under Wine it deletes what a link points to.
bool RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // The sharing flags allow for any access others already have; without them a file that someone
  // merely reads could not be opened here. The reparse flag opens a link itself instead of its
  // target.
  HANDLE handle = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!IsFileOfName(handle, wide)) {
    // A link: a file of our own takes its name and is deleted in its place.
    CloseHandle(handle);
    handle = CreateFresh(wide, DELETE, 0);
    if (handle == INVALID_HANDLE_VALUE) return false;
  }
  const bool deleted = DeleteOnClose(handle);
  CloseHandle(handle);
  return deleted;
}

// FALSE means that an existing target is overwritten rather than reported as a failure.
bool CopyFileOver(const std::string& from, const std::string& to) {
  return CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), FALSE) != 0;
}

bool RestrictToOwner(const std::string& path) {
  // A protected list that grants the owner everything and inherits nothing from the folder.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  // Only the access list is replaced; the file's owner stays as it is.
  bool set = SetFileSecurityW(WidePath(path).c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

// Returns only once the move has reached the disk. Copying is not allowed as a fallback, so a file
// cannot be moved to another volume this way.
bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Replaces the target like RenameOver but does not wait for the disk, so the new name may not be
// stored yet on return.
bool RenameOverLazily(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SyncDirectoryOf(const std::string&) {
  return true;
}

// The bytes available to the calling user, which a quota can make fewer than the free bytes of the
// disk.
std::optional<uint64_t> FreeDiskSpace(const std::string& directory) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(WidePath(directory.empty() ? "." : directory).c_str(), &available, nullptr,
                           nullptr))
    return std::nullopt;
  return available.QuadPart;
}

bool CreateDirectories(const std::string& path) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '\\') native.pop_back();
  // The recursion ends at an existing directory, at nothing, or at a bare drive such as "C:",
  // which cannot be created.
  if (native.empty() || DirectoryExists(native) || (native.size() == 2 && native[1] == ':')) return true;
  size_t slash = native.find_last_of('\\');
  // Parents come first: for "a/b/c" the calls go down to "a", and then "a", "a\b" and "a\b\c" are
  // created on the way back.
  if (slash != std::string::npos && slash > 0 && !CreateDirectories(native.substr(0, slash))) return false;
  // The second test accepts a directory that someone else created in the meantime.
  return CreateDirectoryW(Utf8ToWide(native).c_str(), nullptr) != 0 || DirectoryExists(native);
}

std::vector<DirEntry> ListDirectory(const std::string& path) {
  std::vector<DirEntry> entries;
  std::string pattern = NativePath(path.empty() ? "." : path);
  if (pattern.back() != '\\') pattern += '\\';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Utf8ToWide(pattern + "*").c_str(), &found);
  // A directory that cannot be searched gives the same empty list as one without entries.
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    std::string name = WideToUtf8(found.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The system promises no order of its own. Names are compared by their bytes, so "B" comes
  // before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(n, L'\0');
  n = GetCurrentDirectoryW(n, buffer.data());
  buffer.resize(n);
  return WideToUtf8(buffer);
}

// The path need not exist, as the system only works on its text; if that fails, the path is
// returned unchanged.
std::string AbsolutePath(const std::string& path) {
  std::wstring wide = WidePath(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return WideToUtf8(full);
}

bool ChangeDirectory(const std::string& path) {
  return SetCurrentDirectoryW(WidePath(path).c_str()) != 0;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result that fills the buffer was cut off, so the buffer is doubled, from 260 to 520 and
    // on, until there is room to spare. A failed call returns 0 and so yields an empty path.
    if (n < buffer.size()) {
      buffer.resize(n);
      return WideToUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vorn
