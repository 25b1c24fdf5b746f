#include "startup/Options.h"

#include <charconv>
#include <chrono>

#include "platform/Address.h"
#include "platform/FileSystem.h"
#include "startup/LangOptions.h"
#include "startup/SettingsText.h"

namespace vorn {
namespace {

// Upper bound handed to TIniSection::Integer for pixel values; it must not exceed 65535, because
// Pixels narrows the result to uint16_t.
constexpr int32_t kMaxPixels = 10000;

struct TextKey {
  const char* key;
  std::string TOptions::*field;
};

struct FlagKey {
  const char* key;
  bool TOptions::*field;
};

// A position or size in pixels; the default is the field's initial value.
struct PixelKey {
  const char* key;
  uint16_t TOptions::*field;
  int32_t low;  // 1 for sizes, 0 for positions
};

struct ColorKey {
  const char* key;
  uint32_t TOptions::*field;
};

// These fields take whatever Text returns, with no fallback on their earlier value, unlike the
// other three tables.
const TextKey kSkinTexts[] = {
    {"background_file", &TOptions::background_file},
    {"ProgressBar_back", &TOptions::ProgressBar_back},
    {"ProgressBar_front", &TOptions::ProgressBar_front},
    {"start_normal", &TOptions::start_normal},
    {"start_hover", &TOptions::start_hover},
    {"start_down", &TOptions::start_down},
    {"exit_normal", &TOptions::exit_normal},
    {"exit_hover", &TOptions::exit_hover},
    {"exit_down", &TOptions::exit_down},
    {"cancel_normal", &TOptions::cancel_normal},
    {"cancel_hover", &TOptions::cancel_hover},
    {"cancel_down", &TOptions::cancel_down},
};

const FlagKey kSkinFlags[] = {
    {"windows_autosize", &TOptions::windows_autosize},
    {"window_handle_move", &TOptions::window_handle_move},
    {"NewProgressBar", &TOptions::NewProgressBar},
};

const PixelKey kSkinPixels[] = {
    {"window_width", &TOptions::window_width, 1},
    {"window_height", &TOptions::window_height, 1},
    {"progress_bar_width", &TOptions::progress_bar_width, 1},
    {"progress_bar_height", &TOptions::progress_bar_height, 1},
    {"progress_bar_left", &TOptions::progress_bar_left, 0},
    {"progress_bar_top", &TOptions::progress_bar_top, 0},
    {"status_width", &TOptions::status_width, 1},
    {"status_left", &TOptions::status_left, 0},
    {"status_top", &TOptions::status_top, 0},
    {"notice_width", &TOptions::notice_width, 1},
    {"notice_height", &TOptions::notice_height, 1},
    {"notice_left", &TOptions::notice_left, 0},
    {"notice_top", &TOptions::notice_top, 0},
    {"start_left", &TOptions::start_left, 0},
    {"start_top", &TOptions::start_top, 0},
    {"exit_left", &TOptions::exit_left, 0},
    {"exit_top", &TOptions::exit_top, 0},
    {"cancel_left", &TOptions::cancel_left, 0},
    {"cancel_top", &TOptions::cancel_top, 0},
};

const ColorKey kSkinColors[] = {
    {"progress_bar_backcolor", &TOptions::progress_bar_backcolor},
    {"progress_bar_backcolor_end", &TOptions::progress_bar_backcolor_end},
    {"progress_bar_barcolor", &TOptions::progress_bar_barcolor},
    {"progress_bar_barcolor_end", &TOptions::progress_bar_barcolor_end},
    {"status_color", &TOptions::status_color},
};

uint16_t Pixels(const TIniSection& section, const std::string& key, int32_t default_value, int32_t low) {
  return static_cast<uint16_t>(section.Integer(key, default_value, low, kMaxPixels));
}

// The buttons button1_... to button<count>_... of a section whose key "buttons" gives the count.
TButtons ReadButtons(const TIniSection& section, bool star_clone) {
  // The count is read with the range 0 to 255, and the vector starts at full size with default
  // entries. With buttons=2 there are two, filled from button1_... and button2_..., so the keys
  // count from 1 while the vector counts from 0.
  TButtons buttons(section.Integer("buttons", 0, 0, 255));
  for (size_t i = 0; i < buttons.size(); ++i) {
    const std::string prefix = "button" + std::to_string(i + 1) + "_";
    TButton& button = buttons[i];
    button.NormalName = section.Text(prefix + "normal");
    button.HoverName = section.Text(prefix + "hover");
    button.DownName = section.Text(prefix + "down");
    button.Left = Pixels(section, prefix + "left", 0, 0);
    button.Top = Pixels(section, prefix + "top", 0, 0);
    button.Parameter = section.Text(prefix + "parameter");
    if (star_clone) {
      button.FileName = section.Text(prefix + "file");
    } else {
      button.Mode = static_cast<uint8_t>(section.Integer(prefix + "mode", 0, 0, 255));
      button.Action = section.Text(prefix + "action");
    }
  }
  return buttons;
}

}  // namespace

// Works from the last pair of digits to the first, so blue ends in the high byte and red in the
// low one. For "#FF8000" the steps give 0x00, 0x0080 and 0x0080FF.
std::optional<uint32_t> ParseColor(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() < 6) return std::nullopt;
  uint32_t color = 0;
  for (int channel = 2; channel >= 0; --channel) {
    const char* digits = text.data() + channel * 2;
    uint32_t value = 0;
    // from_chars stops at the first character that is not a hexadecimal digit, so "1G" ends one
    // short of the pair and the whole colour is refused.
    if (std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) return std::nullopt;
    color = color << 8 | value;
  }
  return color;
}

std::vector<std::string> ReadMirrors(const TIniSection& section, std::string_view key) {
  std::vector<std::string> mirrors;
  for (int number = 2; number <= kLastMirror; ++number) {
    std::string address = section.Text(std::string(key) + std::to_string(number));
    if (!address.empty()) mirrors.push_back(std::move(address));
  }
  return mirrors;
}

// The base and both private members are initialised before the body runs, which Load depends on:
// it queries the parsed text and uses exe_dir_ for music paths. The clock seed varies the picks
// between runs until SeedMusicRandom replaces it.
TOptions::TOptions(std::string_view conf_text, std::string exe_dir)
    : TMemIni(DecodeSettingsText(conf_text)),
      exe_dir_(std::move(exe_dir)),
      music_random_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  Load();
}

void TOptions::Load() {
  TIniSection url(*this, "URL");
  base_url = url.Text("base_url");
  file_url = url.Text("file_url");
  base_url_mirrors = ReadMirrors(url, "base_url");
  file_url_mirrors = ReadMirrors(url, "file_url");
  notice_file = url.Text("notice_file");
  core_file = url.Text("core_file");
  TimeOut = url.Integer("TimeOut", 0, 0, 10000) * 1000;
  IsFtp = IsFtpAddress(file_url, SchemeCase::kLowerOnly);

  TIniSection local(*this, "Local");
  status_file = local.Text("status_file");
  grf_file = local.Text("grf_file");
  client_file = local.Text("client_file");
  client_parameter = local.Text("client_parameter");

  LoadSkin(TIniSection(*this, "Skin"));
  StarCloneButtons = ReadButtons(TIniSection(*this, "Star Clone"), true);

  TIniSection misc(*this, "Misc");
  ContinueOnConnectionFail = misc.Boolean("Continue On Connection Fail", false);
  if (std::string title = misc.Text("Title"); !title.empty()) Title = title;
  FadeOnDrag = misc.Boolean("FadeOnDrag", false);

  LoadMusic(TIniSection(*this, "BGM"));
  OverlayLanguageTexts(TIniSection(*this, "Language"), *this);
}

void TOptions::LoadSkin(const TIniSection& skin) {
  for (const TextKey& text : kSkinTexts) this->*text.field = skin.Text(text.key);
  for (const FlagKey& flag : kSkinFlags) this->*flag.field = skin.Boolean(flag.key, this->*flag.field);
  for (const PixelKey& pixels : kSkinPixels) {
    this->*pixels.field = Pixels(skin, pixels.key, this->*pixels.field, pixels.low);
  }
  for (const ColorKey& color : kSkinColors) {
    // ParseColor returns nothing for a blank or malformed text, for example "12AB", and the field
    // then keeps its initial value.
    if (std::optional<uint32_t> parsed = ParseColor(skin.Text(color.key))) this->*color.field = *parsed;
  }
  window_style = skin.LowerText("window_style");
  status_alignment = skin.LowerText("status_alignment");
  SkinButtons = ReadButtons(skin, false);
}

void TOptions::LoadMusic(const TIniSection& bgm) {
  if (std::string single = bgm.Text("bgm"); !single.empty()) {
    MusicList.clear();
    AddMusicFile(single);
  }
  BGMLoop = bgm.Boolean("BGMLoop", false);
  Volume = static_cast<uint8_t>(bgm.Integer("Volume", 1, 1, 100));

  std::string folder = bgm.Text("BGMDir");
  if (folder.empty()) return;
  // From here the folder decides the list: a track named by "bgm" is dropped even when no file
  // below qualifies.
  MusicList.clear();
  // The folder name is joined to each file name below; a folder written without a trailing separator
  // would otherwise produce paths that run folder and file name together.
  if (!folder.ends_with('\\') && !folder.ends_with('/')) folder += '\\';
  // A relative folder is taken relative to the current directory, the one the patcher was started in.
  for (const DirEntry& entry : ListDirectory(folder)) {
    // The length test keeps size() - 4 from wrapping, which would make substr throw; lower-casing
    // the ending lets "A.MP3" match too.
    if (entry.is_directory || entry.name.size() < 4) continue;
    if (AsciiLower(entry.name.substr(entry.name.size() - 4)) == ".mp3") AddMusicFile(folder + entry.name);
  }
  // Loose files looked up later in start-up are then found beside the patcher.
  ChangeDirectory(exe_dir_);
}

// Works on the text alone, without consulting the disk. "music/../a.mp3" becomes "music\..\a.mp3",
// then "music\a.mp3", and is stored as exe_dir_ followed by that.
void TOptions::AddMusicFile(std::string_view path) {
  std::string text(TrimBlanks(path));
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  // "..\" has to go first: removing ".\" first would cut "..\a.mp3" to ".a.mp3".
  for (std::string_view piece : {"..\\", ".\\"}) {
    std::string kept;
    size_t from = 0;
    for (size_t at; (at = text.find(piece, from)) != std::string::npos; from = at + piece.size()) {
      kept.append(text, from, at - from);
    }
    kept.append(text, from);
    text = std::move(kept);
  }
  if (text.starts_with('\\')) text.erase(0, 1);
  // exe_dir_ ends with a separator, so plain joining is enough; a ":" marks a path with its own
  // drive, such as "C:\m\a.mp3".
  if (text.find(':') == std::string::npos) text = exe_dir_ + text;
  MusicList.push_back(std::move(text));
}

std::string TOptions::PickMusic() {
  // The distribution's bounds are inclusive, and size() - 1 would wrap for an empty list.
  if (MusicList.empty()) return std::string();
  std::uniform_int_distribution<size_t> index(0, MusicList.size() - 1);
  return MusicList[index(music_random_)];
}

}  // namespace vorn
