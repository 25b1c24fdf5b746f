/*
 * Checks the parser under all the settings texts and the rules that turn its strings into values.
 * TMemIni splits a text into sections and lines, TIniSection looks up keys in one section, and
 * IniInteger and IniBoolean convert a value or fall back to a default. Many cases pin down odd
 * input, such as repeated keys and sections, mixed line breaks and numbers that do not fit,
 * because TOptions, TLangOptions and TCoreOptions all build on these answers.
 */
#include "startup/MemIni.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "startup/CoreOptions.h"
#include "startup/LangOptions.h"
#include "startup/Options.h"

namespace vorn {
namespace {

using Lines = std::vector<std::string>;

TEST(MemIniTest, StoresTrimmedLinesAndSkipsCommentsAndOrphans) {
  // The line before the first header belongs to no section and is dropped, and blanks around names
  // and values are trimmed. A leading ";" makes a comment but "//" does not. "[Skin] ; not a
  // header" does not end in a bracket, so it stays an ordinary line, while "[]" opens a section
  // with an empty name.
  TMemIni ini(
      "orphan=before any header\n"
      "[ Skin ]\n"
      "  ; a comment\n"
      "\t window_width  =  400 \n"
      "// note = switched off\n"
      "title\n"
      "key = a ; b\n"
      "a = b = c\n"
      "empty=\n"
      "=no key\n"
      "[Skin] ; not a header\n"
      "\n"
      "[]\n"
      "x=1\n");
  EXPECT_EQ(ini.ReadSections(), (Lines{"Skin", ""}));
  EXPECT_EQ(ini.ReadSectionValues("skin"),
            (Lines{"window_width=400", "// note=switched off", "title", "key=a ; b", "a=b = c",
                   "empty=", "=no key", "[Skin] ; not a header"}));
  // One entry for each stored line, so positions match ReadSectionValues; a line without "=" or
  // without a key gives an empty string.
  EXPECT_EQ(ini.ReadSection("SKIN"), (Lines{"window_width", "// note", "", "key", "a", "empty", "", ""}));
  EXPECT_EQ(ini.ReadSectionValues(""), (Lines{"x=1"}));
  EXPECT_TRUE(ini.ReadSectionValues("Missing").empty());
  EXPECT_TRUE(TMemIni("").ReadSections().empty());
}

// Windows editors save UTF-8 with a byte-order mark; it must not hide the first section of any settings
// text. Only a mark at the very start is dropped.
TEST(MemIniTest, LeadingByteOrderMarkIsIgnoredInEverySettingsText) {
  const std::string bom = "\xEF\xBB\xBF";
  TOptions local(bom + "[URL]\r\nbase_url=http://a/\r\n[Local]\r\nstatus_file=s.ace\r\n", "G:\\");
  EXPECT_EQ(local.base_url, "http://a/");
  EXPECT_EQ(local.status_file, "s.ace");

  TOptions with_language("", "G:\\");
  TLangOptions(bom + "[Language]\nLangPatchingComplete=Done\n").ApplyTo(with_language);
  EXPECT_EQ(with_language.LangPatchingComplete, "Done");

  TOptions for_core("", "G:\\");
  TCoreOptions core(bom + "[Patch]\nPatchList=plist.txt\n", for_core);
  EXPECT_EQ(core.PatchList, "plist.txt");

  // With an "x" in front, the mark is part of the first line, which then is no header. No section
  // opens, and k=1 is an orphan.
  EXPECT_EQ(TMemIni("x" + bom + "[A]\nk=1\n").ReadSections(), Lines{});
  EXPECT_EQ(TMemIni(bom + bom + "[A]\nk=1\n").ReadSections(), Lines{}) << "only one mark is dropped";
}

TEST(MemIniTest, LoadersTakeFirstKeyReadStringTakesLast) {
  // "a" and "A" are the same key given twice: TIniSection answers 1 and ReadString answers 2, so
  // the two lookups cannot be swapped for one another.
  TMemIni ini("[URL]\nBase_URL=x\na=1\nA=2\ntitle\n");
  TIniSection url(ini, "url");
  EXPECT_EQ(url.Text("base_url"), "x");
  EXPECT_EQ(url.Text("a"), "1");
  EXPECT_EQ(ini.ReadString("URL", "a", "d"), "2");
  EXPECT_EQ(url.Text("title"), "");  // a line without "=" answers no key
  EXPECT_EQ(ini.ReadString("URL", "title", "d"), "d");
  EXPECT_EQ(ini.ReadString("Other", "a", "d"), "d");
}

TEST(MemIniTest, RepeatedSectionOnlyLastVisible) {
  // Sections of the same name are not merged. A lookup sees the last one, so "old" is gone,
  // although ReadSections still lists both.
  TMemIni ini("[Misc]\nold=1\nshared=first\n[misc]\nshared=second\n");
  EXPECT_EQ(ini.ReadSections(), (Lines{"Misc", "misc"}));
  TIniSection misc(ini, "MISC");
  EXPECT_EQ(misc.Text("old"), "");
  EXPECT_EQ(misc.Text("shared"), "second");
}

TEST(MemIniTest, LineBreaksAndNul) {
  const Lines expected{"a=1", "b=2", "c=3"};
  for (const char* text :
       {"[S]\r\na=1\r\nb=2\r\nc=3", "[S]\na=1\nb=2\nc=3\n", "[S]\ra=1\rb=2\rc=3\r", "[S]\r\na=1\rb=2\nc=3"}) {
    EXPECT_EQ(TMemIni(text).ReadSectionValues("S"), expected) << text;
  }
  // CR CR LF is two breaks: an empty line in between, which is skipped.
  EXPECT_EQ(TMemIni("[S]\r\r\na=1").ReadSectionValues("S"), (Lines{"a=1"}));
  std::string with_nul("[S]\na=1\n");
  // The NUL is appended as a character because a string literal would end at it on conversion.
  // Parsing stops there, so b=2 and [T] are not seen.
  with_nul += '\0';
  with_nul += "b=2\n[T]\nc=3\n";
  TMemIni ini(with_nul);
  EXPECT_EQ(ini.ReadSectionValues("S"), (Lines{"a=1"}));
  EXPECT_EQ(ini.ReadSections(), (Lines{"S"}));
}

TEST(MemIniTest, LowerTextTurnsOnlyAsciiLetters) {
  // The byte \xC4 lies outside ASCII and must pass through unchanged. The "-" behind it also ends
  // the escape; a hex digit there would become part of it.
  TMemIni ini("[Skin]\nwindow_style=SiZeAble \xC4-1\n");
  EXPECT_EQ(TIniSection(ini, "Skin").LowerText("window_style"), "sizeable \xC4-1");
}

TEST(MemIniTest, IntegerRule) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // The default is 7, so an expected 7 means the value was refused. Hexadecimal may fill all 32
  // bits, which makes 0xFFFFFFFF equal to -1, but a ninth digit is too much. Decimal values out of
  // range are refused, not clamped. Leading blanks are accepted and trailing ones are not.
  const Case cases[] = {
      {"0x1F", 31},
      {"0X1f", 31},
      {"$1F", 31},
      {"x1F", 31},
      {"X1F", 31},
      {"-0x10", -16},
      {"0xFFFFFFFF", -1},
      {"0x7FFFFFFF", INT_MAX},
      {"0x100000000", 7},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"  42", 42},
      {"0042", 42},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", 7},
      {"-2147483649", 7},
      {"99999999999999999999", 7},
      {"12px", 7},
      {"42 ", 7},
      {"4 2", 7},
      {"", 7},
      {"-", 7},
      {"+-1", 7},
      {"$", 7},
      {"0x", 7},
      {"0xG", 7},
      {"1.0", 7},
      {"1e3", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniInteger(c.value, 7, INT_MIN, INT_MAX), c.expected) << c.value;
  }
}

TEST(MemIniTest, IntegerClampsValueAndDefault) {
  // The limits apply to the default too: "junk" with default 50 and range 60 to 100 gives 60.
  // 0xFFFFFFFF is first read as -1 and then raised to 0.
  EXPECT_EQ(IniInteger("0", 456, 1, 10000), 1);
  EXPECT_EQ(IniInteger("20000", 456, 1, 10000), 10000);
  EXPECT_EQ(IniInteger("-5", 23, 0, 10000), 0);
  EXPECT_EQ(IniInteger("0xFFFFFFFF", 23, 0, 10000), 0);
  EXPECT_EQ(IniInteger("junk", 50, 60, 100), 60);
  EXPECT_EQ(IniInteger("junk", 500, 1, 100), 100);
}

TEST(MemIniTest, BooleanRule) {
  struct Case {
    const char* value;
    int expected;  // 1 true, 0 false, -1 the default
  };
  // Numbers are decimal and may have a fraction or exponent; zero in any such form is false.
  // Unlike the integer rule, 0x1 is not understood and gives the default.
  const Case cases[] = {
      {"1", 1},     {"2", 1},     {"-1", 1},  {"true", 1}, {"TRUE", 1}, {"True", 1},   {"0.5", 1},
      {".5", 1},    {"1.", 1},    {"1e3", 1}, {"+3", 1},   {"0", 0},    {"0.0", 0},    {"-0", 0},
      {"false", 0}, {"FALSE", 0}, {"0e5", 0}, {"00", 0},   {"yes", -1}, {"on", -1},    {"", -1},
      {".", -1},    {"1,5", -1},  {"1e", -1}, {"0x1", -1}, {"t", -1},   {"truex", -1}, {"1 1", -1},
  };
  for (const Case& c : cases) {
    // Trying both defaults tells a value that was refused from one that was read as true or false.
    for (bool default_value : {false, true}) {
      bool expected = c.expected < 0 ? default_value : c.expected == 1;
      EXPECT_EQ(IniBoolean(c.value, default_value), expected)
          << '"' << c.value << "\" default " << default_value;
    }
  }
}

}  // namespace
}  // namespace vorn
