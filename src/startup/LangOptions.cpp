#include "startup/LangOptions.h"

#include <string>

namespace vorn {
namespace {

struct LanguageKey {
  const char* key;
  // A pointer to member names the field without an object; the loop applies it to the options it
  // was given.
  std::string TOptions::*text;
};

const LanguageKey kReplaceableTexts[] = {
    {"getting_info", &TOptions::getting_info},
    {"client_locked", &TOptions::client_locked},
    {"update_patcher", &TOptions::update_patcher},
    {"update_client", &TOptions::update_client},
    {"saving_res", &TOptions::saving_res},
    {"defraging", &TOptions::defraging},
    {"confirmation", &TOptions::confirmation},
    {"need_defrag", &TOptions::need_defrag},
    {"getting_file", &TOptions::getting_file},
    {"failed_to_communicate", &TOptions::failed_to_communicate},
    {"failed_to_get", &TOptions::failed_to_get},
    {"update_failed", &TOptions::update_failed},
    {"connecting", &TOptions::connecting},
    {"damaged_patch", &TOptions::damaged_patch},
    {"target_outside", &TOptions::target_outside},
    {"cannot_write", &TOptions::cannot_write},
    {"not_signed", &TOptions::not_signed},
    {"not_listed", &TOptions::not_listed},
    {"release_older", &TOptions::release_older},
    {"release_expired", &TOptions::release_expired},
    {"damaged_file_table", &TOptions::damaged_file_table},
    {"defrag_left_out", &TOptions::defrag_left_out},
    {"journal_dropped", &TOptions::journal_dropped},
    {"client_file_skipped", &TOptions::client_file_skipped},
};

}  // namespace

void OverlayLanguageTexts(const TIniSection& language, TOptions& options) {
  for (const LanguageKey& entry : kReplaceableTexts) {
    if (std::string text = language.Text(entry.key); !text.empty()) options.*entry.text = std::move(text);
  }
  // Kept out of the table because an empty value must overwrite here, whereas the loop skips empty
  // ones.
  options.LangPatchingComplete = language.Text("LangPatchingComplete");
}

void TLangOptions::ApplyTo(TOptions& options) const {
  OverlayLanguageTexts(TIniSection(*this, "Language"), options);
}

}  // namespace vorn
