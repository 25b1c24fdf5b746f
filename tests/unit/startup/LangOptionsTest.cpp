/*
 * Checks where the patcher's messages come from and how their placeholders are filled. A TOptions
 * built from a "conf" text holds the built-in messages or their replacements from its language
 * section; TLangOptions then reads a "lang" text, and ApplyTo writes it over the same object, so
 * it has to come second. The messages stay format strings throughout. FormatText, tested last,
 * puts the arguments in, or shows the message as written when the two do not fit.
 */
#include "startup/LangOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "startup/FormatText.h"

namespace vorn {
namespace {

// The texts are spelled out so that a changed default shows up here. The "conf" text has a
// section, but not the one for language, which must make no difference.
TEST(LangOptionsTest, DefaultsWithoutAnyLanguageSection) {
  TOptions o("[Misc]\nTitle=x\n", "");
  EXPECT_EQ(o.getting_info, "Getting Information...");
  EXPECT_EQ(o.client_locked, "Client Application is locked");
  EXPECT_EQ(o.update_patcher, "Updating Patcher...");
  EXPECT_EQ(o.update_client, "Updating Client...");
  EXPECT_EQ(o.saving_res, "Saving Resource...");
  EXPECT_EQ(o.defraging, "Defragment in process...");
  EXPECT_EQ(o.confirmation, "Waiting Confirmation...");
  // The percent sign is still doubled because the options keep the raw format; FormatText makes it
  // a single one, as the first case of FormatTextTest shows.
  EXPECT_EQ(o.need_defrag, "Data fragment reached %u%%, would you like to defrag now?");
  EXPECT_EQ(o.getting_file, "Getting file %s.");
  EXPECT_EQ(o.failed_to_communicate, "Failed to communicate with server");
  EXPECT_EQ(o.failed_to_get, "Failed to get %s");
  EXPECT_EQ(o.update_failed, "Update Failed");
  EXPECT_EQ(o.connecting, "Establishing connection...");
  EXPECT_EQ(o.LangPatchingComplete, "");
}

// The patcher's own messages have texts like those above: a default, replaced from "conf" or "lang".
TEST(LangOptionsTest, OwnMessagesHaveDefaultsAndCanBeReplaced) {
  const struct {
    const char* key;
    // A pointer to the member, not to a string, lets one table row read the same text from each
    // options object the loop creates.
    std::string TOptions::*text;
    const char* english;
  } texts[] = {
      {"damaged_patch", &TOptions::damaged_patch, "%s is damaged."},
      {"target_outside", &TOptions::target_outside, "%s names a target archive outside the game directory."},
      {"cannot_write", &TOptions::cannot_write, "Cannot write %s: %s."},
      {"not_signed", &TOptions::not_signed, "%s is not signed by this server's key."},
      {"not_listed", &TOptions::not_listed, "%s is not part of the server's signed release."},
      {"release_older", &TOptions::release_older,
       "The server offers release %s, older than release %s that this game has."},
      {"release_expired", &TOptions::release_expired, "The server's signed release ran out on %s."},
      {"damaged_file_table", &TOptions::damaged_file_table, "%s has a damaged file table."},
      {"defrag_left_out", &TOptions::defrag_left_out, "Defragmenting left out %u damaged entries of %s: %s"},
      {"journal_dropped", &TOptions::journal_dropped, "%s was not written for %s and was dropped."},
      {"client_file_skipped", &TOptions::client_file_skipped,
       "Client file %s skipped: it would be written outside the game folder."},
  };
  // Fresh objects in each round keep one message from hiding a fault in another. The "lang" text
  // is applied to the object that already holds the "conf" text, so finding "lang %s" there proves
  // that it replaces a given text and not just a default.
  for (const auto& text : texts) {
    TOptions defaults("[Misc]\nTitle=x\n", "");
    EXPECT_EQ(defaults.*text.text, text.english) << text.key;
    TOptions from_conf(std::string("[Language]\n") + text.key + "=conf %s\n", "");
    EXPECT_EQ(from_conf.*text.text, "conf %s") << text.key;
    TLangOptions(std::string("[Language]\n") + text.key + "=lang %s\n").ApplyTo(from_conf);
    EXPECT_EQ(from_conf.*text.text, "lang %s") << text.key;
  }
}

// A text comes from "lang" when given there, else from "conf", else the built-in default; the success
// text comes only from "lang" once a "lang" text is applied.
TEST(LangOptionsTest, OverrideOrder) {
  struct Case {
    const char* conf_line;
    std::optional<const char*> lang_line;  // no "lang" text at all when absent
    const char* getting_info;
    const char* complete;
  };
  // An empty value counts as not given: "getting_info=" in "lang" leaves "conf" standing, and in
  // "conf" it leaves the built-in text. The success text differs: in the third case "lang" does
  // not mention it, and "done (conf)" is cleared all the same.
  const Case cases[] = {
      {"getting_info=conf\nLangPatchingComplete=done (conf)", std::nullopt, "conf", "done (conf)"},
      {"getting_info=conf\nLangPatchingComplete=done (conf)",
       "getting_info=\nLangPatchingComplete=done (lang)", "conf", "done (lang)"},
      {"getting_info=conf\nLangPatchingComplete=done (conf)", "getting_info=lang", "lang", ""},
      {"getting_info=\n", "connecting=x", "Getting Information...", ""},
      {"", "getting_info=lang\nLangPatchingComplete=done", "lang", "done"},
  };
  for (const Case& c : cases) {
    TOptions o(std::string("[Language]\n") + c.conf_line + "\n", "");
    // Without a "lang" text ApplyTo must not run at all, since even a text that lacks the success
    // message clears it. The section is in lower case here and capitalised in "conf", so the cases
    // also show that its case does not matter.
    if (c.lang_line) TLangOptions(std::string("[language]\n") + *c.lang_line + "\n").ApplyTo(o);
    EXPECT_EQ(o.getting_info, c.getting_info) << c.conf_line;
    EXPECT_EQ(o.LangPatchingComplete, c.complete) << c.conf_line;
  }
}

// The same key in another section is not taken. The success text is cleared even though "lang" has
// no language section at all.
TEST(LangOptionsTest, LangWithoutLanguageSectionKeepsTextsButClearsSuccessText) {
  TOptions o("[Language]\nfailed_to_get=Cannot fetch %s\nLangPatchingComplete=Ready\n", "");
  TLangOptions("[Other]\nfailed_to_get=ignored\n").ApplyTo(o);
  EXPECT_EQ(o.failed_to_get, "Cannot fetch %s");
  EXPECT_EQ(o.LangPatchingComplete, "");
}

TEST(LangOptionsTest, EveryTextCanBeReplaced) {
  // These keys and the pointers in `texts` are paired by position, so both lists must keep the
  // same order and length.
  const char* keys[] = {"getting_info", "client_locked",       "update_patcher",        "update_client",
                        "saving_res",   "defraging",           "confirmation",          "need_defrag",
                        "getting_file", "failed_to_get",       "failed_to_communicate", "update_failed",
                        "connecting",   "LangPatchingComplete"};
  // Each new text contains its own key, so a text stored in the wrong field is noticed.
  std::string lang = "[Language]\n";
  for (const char* key : keys) lang += std::string(key) + "=new " + key + "\n";
  TOptions o("", "");
  TLangOptions(lang).ApplyTo(o);
  const std::string* texts[] = {
      &o.getting_info, &o.client_locked,       &o.update_patcher,        &o.update_client,
      &o.saving_res,   &o.defraging,           &o.confirmation,          &o.need_defrag,
      &o.getting_file, &o.failed_to_get,       &o.failed_to_communicate, &o.update_failed,
      &o.connecting,   &o.LangPatchingComplete};
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(*texts[i], std::string("new ") + keys[i]);
}

TEST(FormatTextTest, SubstitutesOrShowsTextUnformatted) {
  struct Case {
    const char* format;
    // The list does not own its arguments. They live as long as `cases` because each Case is
    // initialised in place as an aggregate; a constructor taking the list would leave it dangling.
    std::initializer_list<TFormatArg> args;
    std::string expected;
  };
  // Spare arguments are ignored, but a missing one or one of the wrong kind leaves the whole text
  // as written: "%s" refuses the number 37 and "%u" refuses a name. A width of 255 is accepted and
  // one of 256 is not. Precision counts bytes but never splits a character: "%.2s" of "a" and a
  // two-byte letter would keep half the letter, so only "a" remains.
  const Case cases[] = {
      {"Data fragment reached %u%%, would you like to defrag now?",
       {37u},
       "Data fragment reached 37%, would you like to defrag now?"},
      {"Fragmentation %u%% - defrag?", {37u}, "Fragmentation 37% - defrag?"},
      {"Fragmentation %d%%", {37u}, "Fragmentation 37%"},
      {"Getting file %s.", {"data042.gpf [12 KB/s]"}, "Getting file data042.gpf [12 KB/s]."},
      {"%s%s", {"a", "b"}, "ab"},
      {"Update Failed", {}, "Update Failed"},
      {"Downloading...", {"ignored.gpf"}, "Downloading..."},
      {"50%% done", {"ignored.gpf"}, "50% done"},
      // Texts that do not fit their arguments are shown as written.
      {"100% Update Failed", {}, "100% Update Failed"},
      {"Failed to get %u", {"data.gpf"}, "Failed to get %u"},
      {"Getting %s of %s", {"data.gpf"}, "Getting %s of %s"},
      {"Fragmentation %s", {37u}, "Fragmentation %s"},
      {"Getting %n file %s", {"data.gpf"}, "Getting %n file %s"},
      {"Trailing %", {37u}, "Trailing %"},
      {"Got %x", {"data.gpf"}, "Got %x"},
      {"Width %*u", {37u}, "Width %*u"},
      {"Sign %+u", {37u}, "Sign %+u"},
      {"Huge %999999999999999999999u", {37u}, "Huge %999999999999999999999u"},
      {"Wide %256s", {"a"}, "Wide %256s"},
      {"Cut %5.", {37u}, "Cut %5."},
      // The printf forms that fit their argument.
      {"%5u%%", {37u}, "   37%"},
      {"[%-5d]", {37u}, "[37   ]"},
      {"[%05u]", {37u}, "[00037]"},
      {"[%.3u]", {7u}, "[007]"},
      {"[%x/%X/%04x]", {255u, 255u, 10u}, "[ff/FF/000a]"},
      {"[%10s]", {"a.gpf"}, "[     a.gpf]"},
      {"[%-7s]", {"a.gpf"}, "[a.gpf  ]"},
      {"[%.3s]", {"a.gpf"}, "[a.g]"},
      {"[%.2s]", {"a\xC3\xA9"}, "[a]"},
      {"[%255u]", {1u}, "[" + std::string(254, ' ') + "1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

}  // namespace
}  // namespace vorn
