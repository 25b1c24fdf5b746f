// Names in the game folder that may be links someone planted. Under Wine a link is a Unix symbolic link that
// every Windows call follows, with no reparse point to show for it: opening the name opens what it points
// to, deleting it deletes that, moving it moves that. Renaming a file of our own over the name replaces the
// link itself, there as on Windows; these helpers build on that.
#pragma once

#include <windows.h>

#include <string>

namespace vorn {

// True when `handle`, opened by the name `path`, is the file of that name: no reparse point, and not a file
// elsewhere reached through a link.
bool IsFileOfName(HANDLE handle, const std::wstring& path);

// Creates `path` exclusively with `access` and `share`. Whatever has the name (a stale file, a link) is
// replaced by renaming a new file of this program over it, never followed; a file in use is not replaced.
// INVALID_HANDLE_VALUE when that fails, with the system's error.
HANDLE CreateFresh(const std::wstring& path, DWORD access, DWORD share);

// Deletes the file open as `handle` when it is closed; false when the system refuses.
bool DeleteOnClose(HANDLE handle);

}  // namespace vorn
