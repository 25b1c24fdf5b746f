// The operators' guide states the default of every setting; these tests hold it to the defaults the
// settings really take, so that neither can change without the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "startup/CoreOptions.h"
#include "startup/Options.h"
#include "support/GuideTables.h"

namespace vorn {
namespace {

// A default as the guide writes it: "empty" (with an explanation in brackets) is the empty text.
std::string GuideValue(const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, so "empty (no file)"
  // becomes "" while "not empty" is returned as it stands.
  return text.rfind("empty", 0) == 0 ? "" : text;
}

// The options keep a colour with red in the lowest byte, while the guide writes red first, so the
// bytes are printed from the lowest up: 0xFF8040 gives "4080FF". Bits above the lowest 24 are
// dropped. The buffer holds exactly six digits and the closing zero.
std::string Hex(uint32_t bgr) {
  char text[7];
  std::snprintf(text, sizeof text, "%02X%02X%02X", bgr & 0xFF, bgr >> 8 & 0xFF, bgr >> 16 & 0xFF);
  return text;
}

using Defaults = std::map<std::string, std::string>;  // "Section/key" -> the default as the guide writes it

// Options built from two empty texts have nothing to read, so each field still holds its default.
// A new local setting needs an entry here as well as a row in the guide: with only one of the two,
// ExpectGuideStates fails.
Defaults LocalDefaults() {
  const TOptions o("", "");
  auto yes = [](bool value) -> std::string { return value ? "true" : "false"; };
  auto n = [](auto value) { return std::to_string(value); };
  // Values are turned into the form the guide uses: TimeOut is divided by 1000, so a field of 5000
  // would be stated as 5, and the two button lists are compared by their length. The two BGM texts
  // are literals, so those rows are held to "empty" and not to a field of the options.
  return {
      {"URL/base_url", o.base_url},
      {"URL/file_url", o.file_url},
      {"URL/core_file", o.core_file},
      {"URL/notice_file", o.notice_file},
      {"URL/TimeOut", n(o.TimeOut / 1000)},
      {"Local/status_file", o.status_file},
      {"Local/grf_file", o.grf_file},
      {"Local/client_file", o.client_file},
      {"Local/client_parameter", o.client_parameter},
      {"Skin/background_file", o.background_file},
      {"Skin/window_style", o.window_style},
      {"Skin/windows_autosize", yes(o.windows_autosize)},
      {"Skin/window_width", n(o.window_width)},
      {"Skin/window_height", n(o.window_height)},
      {"Skin/window_handle_move", yes(o.window_handle_move)},
      {"Skin/NewProgressBar", yes(o.NewProgressBar)},
      {"Skin/ProgressBar_back", o.ProgressBar_back},
      {"Skin/ProgressBar_front", o.ProgressBar_front},
      {"Skin/progress_bar_left", n(o.progress_bar_left)},
      {"Skin/progress_bar_top", n(o.progress_bar_top)},
      {"Skin/progress_bar_width", n(o.progress_bar_width)},
      {"Skin/progress_bar_height", n(o.progress_bar_height)},
      {"Skin/progress_bar_backcolor", Hex(o.progress_bar_backcolor)},
      {"Skin/progress_bar_backcolor_end", Hex(o.progress_bar_backcolor_end)},
      {"Skin/progress_bar_barcolor", Hex(o.progress_bar_barcolor)},
      {"Skin/progress_bar_barcolor_end", Hex(o.progress_bar_barcolor_end)},
      {"Skin/status_left", n(o.status_left)},
      {"Skin/status_top", n(o.status_top)},
      {"Skin/status_width", n(o.status_width)},
      {"Skin/status_alignment", o.status_alignment},
      {"Skin/status_color", Hex(o.status_color)},
      {"Skin/notice_left", n(o.notice_left)},
      {"Skin/notice_top", n(o.notice_top)},
      {"Skin/notice_width", n(o.notice_width)},
      {"Skin/notice_height", n(o.notice_height)},
      {"Skin/start_normal", o.start_normal},
      {"Skin/start_hover", o.start_hover},
      {"Skin/start_down", o.start_down},
      {"Skin/start_left", n(o.start_left)},
      {"Skin/start_top", n(o.start_top)},
      {"Skin/exit_normal", o.exit_normal},
      {"Skin/exit_hover", o.exit_hover},
      {"Skin/exit_down", o.exit_down},
      {"Skin/exit_left", n(o.exit_left)},
      {"Skin/exit_top", n(o.exit_top)},
      {"Skin/cancel_normal", o.cancel_normal},
      {"Skin/cancel_hover", o.cancel_hover},
      {"Skin/cancel_down", o.cancel_down},
      {"Skin/cancel_left", n(o.cancel_left)},
      {"Skin/cancel_top", n(o.cancel_top)},
      {"Skin/buttons", n(o.SkinButtons.size())},
      {"Star Clone/buttons", n(o.StarCloneButtons.size())},
      {"Misc/Title", o.Title},
      {"Misc/FadeOnDrag", yes(o.FadeOnDrag)},
      {"Misc/Continue On Connection Fail", yes(o.ContinueOnConnectionFail)},
      {"BGM/bgm", ""},
      {"BGM/BGMDir", ""},
      {"BGM/BGMLoop", yes(o.BGMLoop)},
      {"BGM/Volume", n(o.Volume)},
  };
}

// The keys start with "/" because ExpectGuideStates joins section and key with it, and rows about
// language texts are expected to carry an empty section.
Defaults LanguageDefaults() {
  const TOptions o("", "");
  Defaults texts;
  // The list points into `o` instead of copying each text twice. The texts are copied into the map
  // before `o` is destroyed at the end of the function.
  for (const auto& [key, text] : std::initializer_list<std::pair<const char*, const std::string*>>{
           {"getting_info", &o.getting_info},
           {"connecting", &o.connecting},
           {"getting_file", &o.getting_file},
           {"update_patcher", &o.update_patcher},
           {"update_client", &o.update_client},
           {"saving_res", &o.saving_res},
           {"defraging", &o.defraging},
           {"confirmation", &o.confirmation},
           {"need_defrag", &o.need_defrag},
           {"client_locked", &o.client_locked},
           {"failed_to_communicate", &o.failed_to_communicate},
           {"failed_to_get", &o.failed_to_get},
           {"update_failed", &o.update_failed},
           {"LangPatchingComplete", &o.LangPatchingComplete},
           {"damaged_patch", &o.damaged_patch},
           {"target_outside", &o.target_outside},
           {"cannot_write", &o.cannot_write},
           {"not_signed", &o.not_signed},
           {"not_listed", &o.not_listed},
           {"release_older", &o.release_older},
           {"release_expired", &o.release_expired},
           {"damaged_file_table", &o.damaged_file_table},
           {"defrag_left_out", &o.defrag_left_out},
           {"journal_dropped", &o.journal_dropped},
           {"client_file_skipped", &o.client_file_skipped},
       })
    texts[std::string("/") + key] = *text;
  return texts;
}

// Every row of the guide between `from` and `to` names keys of `defaults` with their defaults, and every
// key of `defaults` has its row.
void ExpectGuideStates(const Defaults& defaults, const std::string& from, const std::string& to) {
  // Keys seen in the guide are collected here, so that the last loop can find those without a row.
  std::map<std::string, bool> documented;
  for (const GuideRow& row : GuideRows(from, to)) {
    // A row may name several keys, paired by position with as many defaults. With unequal counts
    // no pairing can be relied on, so the whole row is reported and left out, and its keys are
    // then also reported as missing unless another row names them.
    if (row.keys.size() != row.defaults.size()) {
      ADD_FAILURE() << "guide line " << row.line << ": " << row.keys.size() << " keys, "
                    << row.defaults.size() << " defaults";
      continue;
    }
    for (size_t i = 0; i < row.keys.size(); ++i) {
      // Such keys are patterns rather than names of single settings. They have no entry in
      // `defaults`, and looking them up would report them as unknown.
      if (row.keys[i].find('<') != std::string::npos || row.keys[i].front() == '_')
        continue;  // button<N>_...
      const std::string key = row.section + "/" + row.keys[i];
      auto found = defaults.find(key);
      // Either the guide misspells a key or the map of defaults lacks a setting that the guide
      // already describes.
      if (found == defaults.end()) {
        ADD_FAILURE() << "guide line " << row.line << " names " << key << ", which the test does not know";
        continue;
      }
      // Marked before the values are compared, so a wrong default is reported once and not also as
      // a missing row.
      documented[key] = true;
      // The success text's default is described in words: it is empty.
      const std::string stated = key == "/LangPatchingComplete" ? "" : GuideValue(row.defaults[i]);
      EXPECT_EQ(stated, found->second) << "guide line " << row.line << ": " << key;
    }
  }
  // Looking up a key that had no row inserts false, which is what makes the expectation fail.
  for (const auto& [key, value] : defaults) EXPECT_TRUE(documented[key]) << key << " is not in the guide";
}

// The headings must match the guide's own. Each test ends at the heading where the next one
// starts, so the three together cover the guide from the local configuration up to the patch list
// without a gap.
TEST(GuideDefaults, LocalConfiguration) {
  ExpectGuideStates(LocalDefaults(), "## The local configuration", "## The language text");
}

TEST(GuideDefaults, LanguageTexts) {
  ExpectGuideStates(LanguageDefaults(), "## The language text", "## The core file");
}

TEST(GuideDefaults, CoreFile) {
  TOptions local("", "");
  // An empty core text leaves the core settings at their defaults, just as the empty texts do for
  // the local options. Main/file_url is the one entry below given as a literal instead of being
  // read from `core`.
  const TCoreOptions core("", local);
  auto yes = [](bool value) -> std::string { return value ? "true" : "false"; };
  ExpectGuideStates({{"Main/allow", yes(core.allow)},
                     {"Main/policy_msg", core.policy_msg},
                     {"Main/file_url", ""},
                     {"Main/Force_Start", yes(core.Force_Start)},
                     {"Patch/PatchList", core.PatchList},
                     {"Patch/PatcherSum", core.PatcherSum},
                     {"Patch/PatcherPath", core.PatcherPath},
                     {"Patch/PatcherURL", core.PatcherURL},
                     {"Patch/ClientSum", core.ClientSum},
                     {"Patch/ClientPath", core.ClientPath},
                     {"Patch/ClientURL", core.ClientURL},
                     {"Stars/clients", std::to_string(core.clients)},
                     {"Misc/FragmentLimit", std::to_string(core.FragmentLimit)}},
                    "## The core file", "## The patch list");
}

}  // namespace
}  // namespace vorn
