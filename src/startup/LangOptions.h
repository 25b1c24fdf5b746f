// The language text "lang": operator replacements for the texts a patch run shows. It only lives during
// start-up; its texts are copied into the local settings, where everything else reads them.
#pragma once

#include <string_view>

#include "startup/MemIni.h"
#include "startup/Options.h"
#include "startup/SettingsText.h"

namespace vorn {

class TLangOptions : public TMemIni {
 public:
  // Decodes `lang_text` as every settings text is decoded (UTF-8 or the ANSI code page) and parses it.
  explicit TLangOptions(std::string_view lang_text) : TMemIni(DecodeSettingsText(lang_text)) {}

  // Copies the texts of [Language] into `options`: a non-empty text replaces the one there; an empty or
  // missing one keeps it. LangPatchingComplete is always replaced, by an empty text when missing.
  void ApplyTo(TOptions& options) const;
};

// The rule ApplyTo follows, applied to a [Language] section over the texts already in `options` (the
// built-in defaults when the local settings read their own section).
void OverlayLanguageTexts(const TIniSection& language, TOptions& options);

}  // namespace vorn
