/*
 * Checks the path from raw settings bytes to the strings the program uses. The first test covers
 * the check that decides whether a text is well-formed UTF-8, the second the decoder that keeps
 * such text and converts the rest from the ANSI code page. The last test runs both encodings
 * through the options and language types and expects the same fields.
 */
#include "startup/SettingsText.h"

#include <gtest/gtest.h>

#include <string>

#include "startup/LangOptions.h"
#include "startup/Options.h"

namespace vorn {
namespace {

TEST(SettingsTextTest, IsUtf8AcceptsOnlyWellFormedSequences) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  };
  // The overlong rows all spell 0x2F, a value that fits in one byte, so a check of lead and
  // continuation bits alone would accept them. ED A0 80 would be U+D800, and F4 90 80 80 would be
  // U+110000, one past the highest accepted row.
  const Case cases[] = {
      {"ascii", "Title=Patcher", true},
      {"two bytes", "Caf\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC 5", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"cp1252 e acute", "Caf\xE9 Patcher", false},
      {"cp1252 euro", "\x80 5", false},
      {"lone continuation", "a\x80", false},
      {"cut at the end", "Caf\xC3", false},
      {"cut four bytes", "\xF0\x9F\x98", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"bad third byte", "\xE2\x82\x41", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.name;
}

TEST(SettingsTextTest, DecodesUtf8AsItIsAndAnythingElseInTheAnsiCodePage) {
  // The mark is expected to be gone from the result either way, and it does not vouch for the
  // bytes after it: the ANSI row still has E9 converted to C3 A9.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"utf-8", "Title=Caf\xC3\xA9", "Title=Caf\xC3\xA9"},
      {"utf-8 with a byte-order mark", bom + "Title=Caf\xC3\xA9", "Title=Caf\xC3\xA9"},
      {"ansi", "Title=Caf\xE9", "Title=Caf\xC3\xA9"},
      {"ansi with a byte-order mark", bom + "Title=Caf\xE9", "Title=Caf\xC3\xA9"},
      // One byte that is not UTF-8 makes the whole text ANSI, the bytes that looked like UTF-8 included.
      {"mixed", "\xC3\xA9=\xE9", "\xC3\x83\xC2\xA9=\xC3\xA9"},
      // The page's own characters between 0x80 and 0x9F, and the bytes it leaves free.
      {"euro and quotes", "\x80\x93\x9F", "\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8"},
      {"free bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"latin-1 range", "\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSettingsText(c.text), c.decoded) << c.name;
}

// Every text the settings hold comes out as UTF-8, whichever way the operator saved the file.
TEST(SettingsTextTest, ConfigurationAndLanguageFieldsHoldUtf8InBothEncodings) {
  for (bool ansi : {true, false}) {
    std::string e_acute = ansi ? "\xE9" : "\xC3\xA9", o_umlaut = ansi ? "\xF6" : "\xC3\xB6";
    TOptions options("[Misc]\nTitle=Caf" + e_acute + " Patcher\n[Local]\ngrf_file=Ragnar" + o_umlaut +
                         "k.grf\nclient_file=Caf" + e_acute + ".exe\n",
                     "");
    TLangOptions("[Language]\ngetting_info=R" + e_acute + "cup" + e_acute + "ration...\n").ApplyTo(options);
    SCOPED_TRACE(ansi ? "ansi" : "utf-8");
    EXPECT_EQ(options.Title, "Caf\xC3\xA9 Patcher");
    EXPECT_EQ(options.grf_file, "Ragnar\xC3\xB6k.grf");
    EXPECT_EQ(options.client_file, "Caf\xC3\xA9.exe");
    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // of "cup" is one.
    EXPECT_EQ(options.getting_info,
              "R\xC3\xA9"
              "cup\xC3\xA9ration...");
  }
}

}  // namespace
}  // namespace vorn
