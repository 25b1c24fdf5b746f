// The one guard between names that arrive from outside (archive entries, server settings) and paths in the
// client directory. Every place where such a name becomes a path goes through PathInside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// True when `name`, taken relative to a directory, would reach outside it: it begins with "\" or "/",
// contains ":" (a drive or a stream), has ".." as a folder component (either separator), or holds a zero
// byte (which would cut the path short where the system reads it).
bool NameLeavesDirectory(std::string_view name);

// `directory` joined with `name`, or nothing when the name leaves the directory. `directory` may end with
// a separator or not; an empty one stands for the current directory.
std::optional<std::string> PathInside(const std::string& directory, std::string_view name);

// True when the two names, taken relative to the same directory, reach the same file on Windows: letter
// case, "." folders, repeated separators and the dots and blanks Windows drops at the end of a name do not
// tell them apart.
bool NamesSameFile(std::string_view name, std::string_view other);

// PathInside for a name from a patch, which also gives nothing for the files the patcher keeps for itself
// in the directory (`kept`, names relative to it), however the name spells them.
std::optional<std::string> PatchEntryPath(const std::string& directory, std::string_view name,
                                          const std::vector<std::string>& kept);

}  // namespace vorn
