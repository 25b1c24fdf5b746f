// The local settings: the "conf" text the operator packs into the patcher. Every field is named by its
// configuration key and has a fixed default, so a blank, missing or unreadable value is never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "startup/MemIni.h"

namespace vorn {

// One custom button of [Skin] or Star Clone button of [Star Clone], read from the keys button<N>_...
// The window keeps the controls and images it builds for a button itself.
struct TButton {
  std::string NormalName;
  std::string HoverName;
  std::string DownName;
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint8_t Mode = 0;       // custom buttons only
  std::string Action;     // custom buttons only
  std::string FileName;   // Star Clone buttons only
  std::string Parameter;  // both kinds
};
using TButtons = std::vector<TButton>;

// A colour written as six hexadecimal digits "RRGGBB", with an optional leading "#"; characters after the
// sixth digit are ignored. Returns red + green * 256 + blue * 65536, or nothing when the first six
// characters are not hexadecimal digits.
std::optional<uint32_t> ParseColor(std::string_view text);

// Mirrors of a server address are named by the key with a number after it, from 2 to this.
constexpr int kLastMirror = 9;
// The values of `key`2 ... `key`9 in `section` that are set, in that order.
std::vector<std::string> ReadMirrors(const TIniSection& section, std::string_view key);

class TOptions : public TMemIni {
 public:
  // Decodes `conf_text` (UTF-8 or the ANSI code page, see DecodeSettingsText), parses it and reads every
  // setting, so every text field holds UTF-8. `exe_dir` is the patcher's directory, ending with a
  // separator: relative music paths resolve inside it, and it is the current directory again after a
  // music folder has been scanned.
  TOptions(std::string_view conf_text, std::string exe_dir);

  // Normalises a music path and appends it to MusicList: "/" becomes "\", every "..\" and then every ".\"
  // is removed, one leading "\" is dropped, and a path without ":" is put under the patcher's directory.
  void AddMusicFile(std::string_view path);
  // A uniformly random entry of MusicList, or the empty string when it is empty.
  std::string PickMusic();
  // Makes PickMusic's choices repeatable.
  void SeedMusicRandom(uint32_t seed) { music_random_.seed(seed); }

  // [URL]
  std::string base_url;
  std::string file_url;  // the core file may replace it for the rest of the run
  // base_url2 ... base_url9 and file_url2 ... file_url9, those set: asked in turn when the address before
  // cannot give a file. The core file's file_url list replaces file_url_mirrors.
  std::vector<std::string> base_url_mirrors;
  std::vector<std::string> file_url_mirrors;
  std::string notice_file;
  std::string core_file;
  int32_t TimeOut = 0;  // milliseconds (the key is in seconds); 0 keeps the network library's default
  bool IsFtp = false;   // file_url began with "ftp://" (exactly, in small letters) when it was read

  // [Local]
  std::string status_file;
  std::string grf_file;
  std::string client_file;
  std::string client_parameter;

  // [Skin]
  std::string background_file;
  std::string window_style;  // lower-cased
  bool windows_autosize = true;
  uint16_t window_width = 456;
  uint16_t window_height = 567;
  bool window_handle_move = true;
  bool NewProgressBar = false;
  std::string ProgressBar_back;
  std::string ProgressBar_front;
  uint16_t progress_bar_width = 343;
  uint16_t progress_bar_height = 10;
  uint16_t progress_bar_left = 23;
  uint16_t progress_bar_top = 486;
  uint32_t progress_bar_backcolor = 0x9DEEEF;
  uint32_t progress_bar_backcolor_end = 0xC2F1F1;
  uint32_t progress_bar_barcolor = 0x6ED5B0;
  uint32_t progress_bar_barcolor_end = 0x80DDCA;
  uint16_t status_width = 369;
  std::string status_alignment;  // lower-cased
  uint16_t status_left = 15;
  uint16_t status_top = 498;
  uint32_t status_color = 0;
  uint16_t notice_width = 347;
  uint16_t notice_height = 250;
  uint16_t notice_left = 21;
  uint16_t notice_top = 217;
  std::string start_normal, start_hover, start_down;
  uint16_t start_left = 383;
  uint16_t start_top = 211;
  std::string exit_normal, exit_hover, exit_down;
  uint16_t exit_left = 383;
  uint16_t exit_top = 244;
  std::string cancel_normal, cancel_hover, cancel_down;
  uint16_t cancel_left = 383;
  uint16_t cancel_top = 211;
  TButtons SkinButtons;  // [Skin] buttons / button<N>_...

  // [Star Clone]
  TButtons StarCloneButtons;

  // [Misc]
  bool ContinueOnConnectionFail = false;  // key "Continue On Connection Fail"
  std::string Title = "Vorn Patcher";
  bool FadeOnDrag = false;

  // [BGM]
  std::vector<std::string> MusicList;
  bool BGMLoop = false;
  uint8_t Volume = 1;

  // [Language]: texts shown during a run; the three with arguments go through FormatText.
  std::string getting_info = "Getting Information...";
  std::string client_locked = "Client Application is locked";
  std::string update_patcher = "Updating Patcher...";
  std::string update_client = "Updating Client...";
  std::string saving_res = "Saving Resource...";
  std::string defraging = "Defragment in process...";
  std::string confirmation = "Waiting Confirmation...";
  std::string need_defrag = "Data fragment reached %u%%, would you like to defrag now?";  // fragmentation %
  std::string getting_file = "Getting file %s.";                                          // file name
  std::string failed_to_communicate = "Failed to communicate with server";
  std::string failed_to_get = "Failed to get %s";  // file name
  std::string update_failed = "Update Failed";
  std::string connecting = "Establishing connection...";
  std::string LangPatchingComplete;
  // Texts of this patcher's own messages, replaceable like those above.
  std::string damaged_patch = "%s is damaged.";                                          // patch file
  std::string target_outside = "%s names a target archive outside the game directory.";  // patch file
  std::string cannot_write = "Cannot write %s: %s.";                                     // file, reason
  std::string not_signed = "%s is not signed by this server's key.";                     // file name
  std::string not_listed = "%s is not part of the server's signed release.";             // file name
  std::string release_older =
      "The server offers release %s, older than release %s that this game has.";  // offered, kept
  std::string release_expired = "The server's signed release ran out on %s.";     // date and time (UTC)
  std::string damaged_file_table = "%s has a damaged file table.";                // grf_file
  std::string defrag_left_out =
      "Defragmenting left out %u damaged entries of %s: %s";                   // count, archive, names
  std::string journal_dropped = "%s was not written for %s and was dropped.";  // journal, archive
  std::string client_file_skipped = "Client file %s skipped: it would be written outside the game folder.";

 private:
  void Load();
  void LoadSkin(const TIniSection& skin);
  void LoadMusic(const TIniSection& bgm);

  std::string exe_dir_;
  std::mt19937 music_random_;
};

}  // namespace vorn
