#include "cli/PackChecks.h"

#include <algorithm>

#include "cli/ArchiveTool.h"
#include "cli/IniLines.h"
#include "startup/Options.h"

namespace vorn::cli {
namespace {

const std::initializer_list<KnownSection> kSettingKeys = {
    {"URL", {"base_url",  "base_url2", "base_url3", "base_url4", "base_url5", "base_url6",   "base_url7",
             "base_url8", "base_url9", "file_url",  "file_url2", "file_url3", "file_url4",   "file_url5",
             "file_url6", "file_url7", "file_url8", "file_url9", "core_file", "notice_file", "TimeOut"}},
    {"Local", {"status_file", "grf_file", "client_file", "client_parameter"}},
    {"Skin",
     {"background_file",
      "window_style",
      "windows_autosize",
      "window_width",
      "window_height",
      "window_handle_move",
      "NewProgressBar",
      "ProgressBar_back",
      "ProgressBar_front",
      "progress_bar_left",
      "progress_bar_top",
      "progress_bar_width",
      "progress_bar_height",
      "progress_bar_backcolor",
      "progress_bar_backcolor_end",
      "progress_bar_barcolor",
      "progress_bar_barcolor_end",
      "status_left",
      "status_top",
      "status_width",
      "status_alignment",
      "status_color",
      "notice_left",
      "notice_top",
      "notice_width",
      "notice_height",
      "start_normal",
      "start_hover",
      "start_down",
      "start_left",
      "start_top",
      "exit_normal",
      "exit_hover",
      "exit_down",
      "exit_left",
      "exit_top",
      "cancel_normal",
      "cancel_hover",
      "cancel_down",
      "cancel_left",
      "cancel_top",
      "buttons",
      "button<N>_normal",
      "button<N>_hover",
      "button<N>_down",
      "button<N>_left",
      "button<N>_top",
      "button<N>_parameter",
      "button<N>_mode",
      "button<N>_action"}},
    {"Star Clone",
     {"buttons", "button<N>_normal", "button<N>_hover", "button<N>_down", "button<N>_left", "button<N>_top",
      "button<N>_parameter", "button<N>_file"}},
    {"Misc", {"Title", "FadeOnDrag", "Continue On Connection Fail"}},
    {"BGM", {"bgm", "BGMDir", "BGMLoop", "Volume"}},
    {"Language",
     {"getting_info",
      "connecting",
      "getting_file",
      "update_patcher",
      "update_client",
      "saving_res",
      "defraging",
      "confirmation",
      "need_defrag",
      "client_locked",
      "failed_to_communicate",
      "failed_to_get",
      "update_failed",
      "LangPatchingComplete",
      "damaged_patch",
      "target_outside",
      "cannot_write",
      "not_signed",
      "not_listed",
      "release_older",
      "release_expired",
      "damaged_file_table",
      "defrag_left_out",
      "journal_dropped",
      "client_file_skipped"}},
};

// Unset names are appended as empty strings; MissingImages drops them later.
void AddButtonImages(const TButtons& buttons, std::vector<std::string>& names) {
  for (const TButton& button : buttons) {
    for (const std::string* name : {&button.NormalName, &button.HoverName, &button.DownName})
      names.push_back(*name);
  }
}

}  // namespace

// Two bytes are enough, so a caller may pass just the start of the file; shorter input is refused
// as well.
void RequireWindowsProgram(const std::string& path, std::string_view bytes) {
  if (!bytes.starts_with("MZ"))
    throw ToolInputError(path + " is not a Windows program (give VornPatcher.exe)");
}

void RequireSettingsText(const std::string& path, std::string_view text) {
  // A zero byte also gives away UTF-16 text, where each ASCII letter carries one.
  if (text.find('\0') != std::string_view::npos) throw ToolInputError(path + " is not a text file");
  const std::vector<IniKeyLine> keys = ScanIniKeys(text);
  // An entry with an empty key stands for a section header. An empty text yields no entries, for
  // which none_of is true, so it is refused too.
  if (std::none_of(keys.begin(), keys.end(), [](const IniKeyLine& key) { return key.key.empty(); }))
    throw ToolInputError(path + " holds no [section]: it is not a settings text");
}

std::vector<std::string> UnknownSettingKeys(const std::string& path, std::string_view text) {
  std::vector<std::string> warnings;
  // A misspelt key gives, for example, "config.ini:12: unknown key Titel in [Misc]"; an empty key
  // means the section itself is unknown.
  for (const IniKeyLine& unknown : UnknownKeys(text, kSettingKeys)) {
    warnings.push_back(path + ":" + std::to_string(unknown.line) + ": " +
                       (unknown.key.empty()
                            ? "unknown section [" + unknown.section + "]"
                            : "unknown key " + unknown.key + " in [" + unknown.section + "]"));
  }
  return warnings;
}

std::vector<std::string> ServerAddressKeys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    keys.push_back(name);
    for (int number = 2; number <= kLastMirror; ++number) keys.push_back(name + std::to_string(number));
  }
  return keys;
}

std::string AddressProblem(const std::string& key, const std::string& value) {
  if (value.empty()) return "";
  if (value.find("://") == std::string::npos)
    return key + " " + value + " names no server (write http://HOST/...)";
  if (value.back() != '/') return key + " " + value + " does not end with \"/\": names are appended to it";
  return "";
}

std::vector<std::string> SettingsThatCannotWork(std::string_view conf) {
  const TOptions options(conf, "");
  std::vector<std::string> problems;
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"base_url", options.base_url},
                                   {"core_file", options.core_file},
                                   {"status_file", options.status_file}}) {
    if (value.empty()) problems.push_back(std::string(key) + " is not set: every run needs it");
  }
  const TIniSection url(options, "URL");
  for (const std::string& key : ServerAddressKeys()) {
    if (std::string problem = AddressProblem(key, url.Text(key)); !problem.empty())
      problems.push_back(problem);
  }
  return problems;
}

std::vector<std::string> MissingImages(std::string_view conf,
                                       const std::function<bool(const std::string&)>& is_packed) {
  // Parsing with TOptions, as the patch run does, yields the names the patcher itself would see,
  // instead of a second reading of the INI text.
  const TOptions options(conf, "");
  std::vector<std::string> named = {options.background_file, options.start_normal,  options.start_hover,
                                    options.start_down,      options.exit_normal,   options.exit_hover,
                                    options.exit_down,       options.cancel_normal, options.cancel_hover,
                                    options.cancel_down};
  // The image bar's pictures are read only when that bar is chosen.
  if (options.NewProgressBar)
    named.insert(named.end(), {options.ProgressBar_back, options.ProgressBar_front});
  AddButtonImages(options.SkinButtons, named);
  AddButtonImages(options.StarCloneButtons, named);

  std::vector<std::string> missing;
  for (const std::string& name : named) {
    // The empty test comes first, so the predicate is not asked about unset images. The search
    // through missing keeps a name used for both the normal and the hover picture from being
    // reported twice, and the order of first mention is kept.
    if (name.empty() || is_packed(name) || std::find(missing.begin(), missing.end(), name) != missing.end())
      continue;
    missing.push_back(name);
  }
  return missing;
}

}  // namespace vorn::cli
