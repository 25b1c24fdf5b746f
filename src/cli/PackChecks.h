// What `vorn pack` checks before it writes: inputs that cannot work are refused, keys that nothing reads
// (usually misspelt) are warned about.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::cli {

// ToolInputError unless `bytes` start like a Windows program.
void RequireWindowsProgram(const std::string& path, std::string_view bytes);

// ToolInputError unless `text` is a settings text: no binary bytes, and at least one "[section]".
void RequireSettingsText(const std::string& path, std::string_view text);

// "path:line: unknown key K in [S]" (or "unknown section [S]") for every key of a configuration or
// language text that the patcher does not read.
std::vector<std::string> UnknownSettingKeys(const std::string& path, std::string_view text);

// What makes every run of a patcher packed with `conf` fail at once, each naming its key: a missing
// base_url, core_file or status_file, and a base_url or file_url that names no server or does not end with
// "/" (names are appended to it as they are).
std::vector<std::string> SettingsThatCannotWork(std::string_view conf);

// The images the configuration names (skin, progress bar, buttons, Star Clone buttons) for which
// `is_packed` is false, each once.
std::vector<std::string> MissingImages(std::string_view conf,
                                       const std::function<bool(const std::string&)>& is_packed);

}  // namespace vorn::cli
