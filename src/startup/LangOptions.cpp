/*
 * Copies replacement texts from a language section into the settings, driven by a table that pairs
 * each key with the settings field it fills. A further replaceable text needs only a new row
 * there.
 */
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
