#include "platform/win/WinLinks.h"

#include <atomic>

namespace vorn {
namespace {

// `path` without the "\\?\" prefix of the long form ("\\?\UNC\server" as "\\server").
std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), n, full.data(), nullptr));
  return full;
}

std::wstring FinalPath(HANDLE handle) {
  DWORD n = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring final_path(n, L'\0');
  final_path.resize(
      GetFinalPathNameByHandleW(handle, final_path.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
  return WithoutLongPrefix(final_path);
}

// Where the file of `path` is when its folder is taken where it really is (a folder reached through a link
// the player made is not a planted link) and its own name is not a link; empty when that cannot be told.
std::wstring ExpectedFinalPath(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  const size_t slash = full.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  HANDLE folder = CreateFileW(full.substr(0, slash + 1).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return {};
  std::wstring expected = FinalPath(folder);
  CloseHandle(folder);
  if (expected.empty()) return {};
  if (expected.back() != L'\\') expected += L'\\';
  return expected + full.substr(slash + 1);
}

// Which file `handle` is on which volume; empty when the system cannot tell.
std::string Identity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

HANDLE CreateNew(const std::wstring& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool IsFileOfName(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // A name that differs for another reason (a short name) only makes the caller take the way that is safe
  // for a link.
  const std::wstring final_path = FinalPath(handle), expected = ExpectedFinalPath(path);
  return !final_path.empty() &&
         CompareStringOrdinal(final_path.data(), static_cast<int>(final_path.size()), expected.data(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

HANDLE CreateFresh(const std::wstring& path, DWORD access, DWORD share) {
  HANDLE handle = CreateNew(path, access, share);
  if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
  // The name is taken: a new file beside it, under a name nobody uses, is renamed over it.
  static std::atomic<unsigned> counter{0};
  std::wstring fresh;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    fresh =
        path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".new";
    handle = CreateNew(fresh, GENERIC_READ, 0);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  if (handle == INVALID_HANDLE_VALUE) return handle;
  const std::string identity = Identity(handle);
  CloseHandle(handle);
  if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(fresh.c_str());
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Opened again by its name, it must still be the file made above.
  handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE && (identity.empty() || Identity(handle) != identity)) {
    CloseHandle(handle);
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool DeleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace vorn
