// The one guard between names that arrive from outside (archive entries, server settings) and paths in the
// client directory. Every place where such a name becomes a path goes through PathInside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// True when `name`, taken relative to a directory, would reach outside it: it begins with "\" or "/",
// contains ":" (a drive or a stream), has ".." as a folder component (either separator), or holds a zero
// byte (which would cut the path short where the system reads it).
bool NameLeavesDirectory(std::string_view name);

// `directory` joined with `name`, or nothing when the name leaves the directory. `directory` may end with
// a separator or not; an empty one stands for the current directory.
std::optional<std::string> PathInside(const std::string& directory, std::string_view name);

}  // namespace vorn
