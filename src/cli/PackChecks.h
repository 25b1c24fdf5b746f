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
// base_url, core_file or status_file, and a server address (base_url, file_url or one of their mirrors)
// that names no server or does not end with "/" (names are appended to it as they are).
std::vector<std::string> SettingsThatCannotWork(std::string_view conf);

// The keys of the server addresses `names` ("base_url", "file_url") and of their mirrors (name2 to name9).
std::vector<std::string> ServerAddressKeys(const std::vector<std::string>& names = {"base_url", "file_url"});
// Why the address `value` of `key` cannot work: it names no server, or does not end with "/"; empty when
// it can, or is not set.
std::string AddressProblem(const std::string& key, const std::string& value);

// The images the configuration names (skin, progress bar, buttons, Star Clone buttons) for which
// `is_packed` is false, each once.
std::vector<std::string> MissingImages(std::string_view conf,
                                       const std::function<bool(const std::string&)>& is_packed);

}  // namespace vorn::cli
