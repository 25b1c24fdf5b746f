// vorn patch: one complete patch run in a game directory, headless, with the progress on the terminal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/DryRun.h"
#include "cli/KeyFiles.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/StopSignals.h"
#include "platform/Storage.h"
#include "process/PatchRun.h"
#include "process/TextHelpers.h"
#include "process/View.h"
#include "startup/ConfStream.h"
#include "startup/LangOptions.h"
#include "startup/MemIni.h"
#include "startup/Options.h"
#include "startup/PackedKey.h"

namespace vorn::cli {
namespace {

struct PatchArguments {
  std::string dir = ".";
  std::string config, lang, exe, public_key;
  std::string defrag = "no";
  bool dry_run = false;
};

PatchArguments& Arguments() {
  static PatchArguments arguments;
  return arguments;
}

// Status lines and progress on stderr: a bar redrawn in place on a terminal, plain lines otherwise.
class TerminalView : public View {
 public:
  TerminalView(bool defragment) : defragment_(defragment), terminal_(StderrIsTerminal()) {}

  void SetStatusText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text == status_ || text.empty()) return;
    status_ = text;
    PrintLine(text);
  }

  // The rate renews the status many times a second: the bar shows it on a terminal, and a log gets it at
  // most once a second (a new file starts with a status line of its own).
  void SetTransferText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_ || text == status_ || text.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - printed_ < std::chrono::seconds(1)) return;
    status_ = text;
    PrintLine(text);
  }

  void SetProgress(uint32_t position, uint32_t maximum, bool bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    // A transfer starts, or starts again, at 0; the first bytes it reports may have been kept from an
    // earlier attempt, so the rate counts from there.
    if (bytes && (position == 0 || position < position_)) rate_pending_ = true;
    if (bytes && position > 0 && rate_pending_)
      rate_start_ = now, rate_bytes_ = position, rate_pending_ = false;
    position_ = position, maximum_ = maximum, bytes_ = bytes;
    // Redraw at most ten times a second, and always at the end.
    if (terminal_ && (now - drawn_ > std::chrono::milliseconds(100) || position == maximum)) {
      drawn_ = now;
      DrawBar();
    }
  }

  void ShowProgressBar(bool visible) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!visible) ClearBar();
    bar_visible_ = visible;
  }
  void ShowButton(RunButton, bool) override {}
  void EnableButton(RunButton, bool) override {}
  // The reason goes under the failure text, which SetStatusText has just printed.
  void RunEnded(bool success, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (success || reason_.empty()) return;
    ClearBar();
    std::fprintf(stderr, "  %s\n", reason_.c_str());
  }
  void ExplainFailure(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
  }

  bool AskYesNo(const std::string&, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    PrintLine(text + (defragment_ ? " yes (--defrag yes)" : " no (--defrag no)"));
    return defragment_;
  }
  void RequestClose() override {}
  void FlashIfInactive() override {}

  // Removes the bar, so that what is printed next starts on a line of its own.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBar();
    bar_visible_ = false;
  }

 private:
  void PrintLine(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    printed_ = std::chrono::steady_clock::now();
    DrawBar();
  }
  void DrawBar() {
    if (!terminal_ || !bar_visible_ || maximum_ == 0) return;
    constexpr int kWidth = 30;
    int filled = static_cast<int>(uint64_t{position_} * kWidth / maximum_);
    std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    if (bytes_) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rate_start_).count();
      uint64_t rate =
          !rate_pending_ && seconds > 0.2 ? static_cast<uint64_t>((position_ - rate_bytes_) / seconds) : 0;
      bar += FormatProgressSizes(position_, maximum_) + "  " + FormatDecimalSize(rate) + "/s";
    } else {
      bar += std::to_string(position_) + " / " + std::to_string(maximum_);
    }
    std::fprintf(stderr, "\r%-79s", bar.c_str());
    bar_drawn_ = true;
  }
  void ClearBar() {
    if (!bar_drawn_) return;
    std::fprintf(stderr, "\r%79s\r", "");
    bar_drawn_ = false;
  }

  const bool defragment_;
  const bool terminal_;
  std::mutex mutex_;
  std::string status_;
  std::string reason_;
  uint32_t position_ = 0, maximum_ = 0;
  bool bytes_ = false;
  bool bar_visible_ = true;
  bool bar_drawn_ = false;
  bool rate_pending_ = true;  // no bytes of the current transfer seen yet
  uint32_t rate_bytes_ = 0;
  std::chrono::steady_clock::time_point rate_start_, drawn_, printed_;
};

// A stop asked for by a signal, possibly before the run exists; the run is stopped once it is attached.
class StopRequest {
 public:
  void Ask(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = why;
    if (run_) run_->RequestStop();
  }
  void Attach(TPatchRun* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    run_ = run;
    if (run_ && !reason_.empty()) run_->RequestStop();
  }
  std::string Reason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
  }

 private:
  std::mutex mutex_;
  std::string reason_;
  TPatchRun* run_ = nullptr;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string ReadWhole(const std::string& path) {
  std::unique_ptr<File> file = FileExists(path) ? File::Open(path, FileMode::kRead) : nullptr;
  std::string bytes;
  if (!file || !file->ReadAll(bytes)) throw UsageError("cannot read " + path);
  return bytes;
}

struct Settings {
  std::string conf;
  std::optional<std::string> lang;
  std::optional<TPublicKey> public_key;
};

// The configuration text and the language text (nothing when there is none; an empty one still applies,
// as in the window), from the files given, the block of a packed patcher, or the loose files of the game
// directory, in that order; the operator's key from the file given or the block.
Settings ReadSettings(const PatchArguments& arguments) {
  Settings settings;
  std::string& conf = settings.conf;
  std::optional<std::string>& lang = settings.lang;
  TConfStream block;
  bool have_block = false;
  if (!arguments.exe.empty()) {
    try {
      have_block = block.OpenReadOnly(arguments.exe);
    } catch (const EConfStreamError& error) {
      throw UsageError(arguments.exe + ": " + error.what());
    }
  }
  auto from_block_or_loose = [&](const char* entry, const char* loose, std::string& text) {
    if (have_block) return block.Extract(entry, text);
    if (!FileExists(loose)) return false;
    text = ReadWhole(loose);
    return true;
  };
  if (!arguments.config.empty()) {
    conf = ReadWhole(arguments.config);
  } else if (!from_block_or_loose("conf", "config.ini", conf)) {
    throw UsageError("no configuration: give --config or --exe, or put config.ini in the game directory");
  }
  if (!arguments.lang.empty()) {
    lang = ReadWhole(arguments.lang);
  } else if (std::string text; from_block_or_loose("lang", "language.ini", text)) {
    lang = text;
  }
  try {
    if (!arguments.public_key.empty()) {
      settings.public_key = ReadPublicKey(arguments.public_key);
    } else if (have_block) {
      settings.public_key = ReadPackedPublicKey(block);
    }
  } catch (const std::exception& error) {
    throw UsageError((have_block && arguments.public_key.empty() ? arguments.exe + ": " : "") + error.what());
  }
  return settings;
}

// The branded patcher of the game directory (the current one), when it holds exactly one: an .exe whose
// block carries a configuration. Empty when there is none.
std::string FindPackedPatcher() {
  std::vector<std::string> found;
  for (const DirEntry& entry : ListDirectory(".")) {
    if (entry.is_directory || !AsciiLower(entry.name).ends_with(".exe")) continue;
    TConfStream block;
    try {
      if (block.OpenReadOnly(entry.name) && block.FindEntry("conf") >= 0) found.push_back(entry.name);
    } catch (const EConfStreamError&) {
      // Not a patcher: a damaged block or an unreadable file belongs to some other program.
    }
  }
  if (found.size() > 1)
    throw UsageError("the game directory holds several packed patchers (" + found[0] + ", " + found[1] +
                     "): give --exe");
  return found.empty() ? "" : AbsolutePath(found[0]);
}

// Tests of failing servers set VORN_RETRY_PAUSE_MS to a fixed pause between attempts, so that eleven
// attempts do not cost them half a minute; players never set it and get the growing pauses.
std::chrono::milliseconds fixed_retry_pause{0};
std::chrono::milliseconds FixedRetryPause(int, double) {
  return fixed_retry_pause;
}
using RetryPauseFunction = std::chrono::milliseconds (*)(int failed_attempts, double jitter);
RetryPauseFunction PauseBetweenAttempts() {
  const char* fixed = std::getenv("VORN_RETRY_PAUSE_MS");
  if (fixed == nullptr || *fixed < '0' || *fixed > '9') return RetryPause;
  fixed_retry_pause = std::chrono::milliseconds(std::strtoul(fixed, nullptr, 10));
  return FixedRetryPause;
}

// Without --config and --exe, the settings are the folder's config.ini or else those of its patcher.
void FindSettings(PatchArguments& arguments) {
  if (arguments.config.empty() && arguments.exe.empty() && !FileExists("config.ini"))
    arguments.exe = FindPackedPatcher();
}

// The id at offset 11 of the status file, read without opening it for writing, so that a running patcher
// is not disturbed; nothing when there is no status file yet.
std::optional<uint32_t> StoredLastId(const std::string& status_file) {
  if (!FileExists(status_file)) return std::nullopt;
  std::string status = ReadWhole(status_file);
  if (status.size() < 23 || status.compare(0, 3, "ACE") != 0)
    throw UsageError(status_file + " is an invalid ACE file.");
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
  return id;
}

// Paths given relative to where vorn was started, before it moves into the game directory.
std::string Absolute(const std::string& path) {
  return path.empty() ? path : AbsolutePath(path);
}

void RunPatch() {
  PatchArguments arguments = Arguments();
  arguments.config = Absolute(arguments.config);
  arguments.lang = Absolute(arguments.lang);
  arguments.exe = Absolute(arguments.exe);
  arguments.public_key = Absolute(arguments.public_key);
  if (!DirectoryExists(arguments.dir) || !ChangeDirectory(arguments.dir))
    throw UsageError("cannot enter the game directory " + arguments.dir);
  std::string game_dir = CurrentDirectory() + PathSeparator();
  FindSettings(arguments);

  auto [conf, lang, public_key] = ReadSettings(arguments);
  TOptions options(conf, game_dir);
  if (lang) TLangOptions(*lang).ApplyTo(options);
  if (arguments.dry_run) {
    if (options.status_file.empty()) throw UsageError("the configuration sets no status_file in [Local]");
    DryRunSetup dry{game_dir, arguments.exe, public_key, StoredLastId(options.status_file).value_or(0)};
    SetExitCode(PrintDryRun(options, dry));
    return;
  }

  const auto started = std::chrono::steady_clock::now();
  TerminalView view(arguments.defrag == "yes");
  // The game folder is always --dir; --exe only names the patcher whose settings and sum are used.
  RunSetup setup;
  setup.ExePath = arguments.exe;
  setup.self_update = false;
  setup.retry_pause = PauseBetweenAttempts();
  setup.game_dir = game_dir;
  setup.public_key = public_key;
  setup.storage = &Storage::System();
  // Ctrl-C and SIGTERM stop the run as closing the window does: at once, saving the archive.
  StopRequest stop;
  std::unique_ptr<StopSignals> signals =
      StopSignals::Catch([&stop](const std::string& why) { stop.Ask(why); });
  TPatchRun run(options, view, PlatformTransports(TransportSettings::ForTimeOut(options.TimeOut)), setup);
  stop.Attach(&run);
  run.FormShow();
  run.WaitIdle();
  // Closing saves the archive and the status file; when that fails, it ends a run that had not ended.
  run.FormCloseQuery();
  stop.Attach(nullptr);
  view.Finish();
  const TPatchRun::Totals done = run.Done();
  const std::optional<bool> outcome = run.Outcome();
  const std::string message = run.GetStatusText();

  // The final message has been shown as the last status line; say something when it was empty. A stop
  // fails the command even when it came too late to cut anything short: the caller asked for it to end.
  if (!stop.Reason().empty()) {
    PrintError(stop.Reason() + ": the patch run stopped; the archive and the status file were saved");
    SetExitCode(kExitFailed);
    return;
  }
  if (!outcome) {
    PrintError("the patch run stopped without finishing");
  } else if (message.empty()) {
    std::fprintf(stderr, "%s\n", *outcome ? "Patching complete." : "Patching failed.");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "%u patch%s applied, %s downloaded in %.1f s\n", done.patches_applied,
               done.patches_applied == 1 ? "" : "es", FormatDecimalSize(done.bytes_downloaded).c_str(),
               seconds);
  SetExitCode(outcome.value_or(false) ? kExitOk : kExitFailed);
}

void PrintStatus() {
  PatchArguments arguments = Arguments();
  arguments.config = Absolute(arguments.config);
  arguments.exe = Absolute(arguments.exe);
  if (!DirectoryExists(arguments.dir) || !ChangeDirectory(arguments.dir))
    throw UsageError("cannot enter the game directory " + arguments.dir);
  FindSettings(arguments);
  TOptions options(ReadSettings(arguments).conf, CurrentDirectory() + PathSeparator());
  if (options.status_file.empty()) throw UsageError("the configuration sets no status_file in [Local]");
  std::optional<uint32_t> id = StoredLastId(options.status_file);
  if (!id) {
    std::printf("%s: no status file yet, no patch applied\n", options.status_file.c_str());
    return;
  }
  std::printf("%s: last applied patch %u\n", options.status_file.c_str(), *id);
}

// Turns a usage problem into "vorn: ..." and exit code 2.
void Guarded(void (*work)()) {
  try {
    work();
  } catch (const UsageError& error) {
    PrintError(error.what());
    SetExitCode(kExitUsage);
  }
}

void Setup(CLI::App& app) {
  PatchArguments& arguments = Arguments();
  const char* const dir_help = "the game directory (default: the current directory)";
  const char* const config_help =
      "the local configuration (default: the game directory's config.ini, else the settings of the one "
      "packed patcher there)";
  CLI::App* status = app.add_subcommand("status", "Print the last patch id applied to a game directory");
  status->add_option("DIR", arguments.dir, dir_help);
  status->add_option("--config", arguments.config, config_help)->type_name("FILE");
  status->add_option("--exe", arguments.exe, "the packed patcher whose configuration names status_file")
      ->type_name("FILE");
  status->callback([] { Guarded(PrintStatus); });

  CLI::App* command = app.add_subcommand("patch", "Run a complete patch run in a game directory");
  command->add_option("--dir", arguments.dir, dir_help)->type_name("DIR");
  command->add_option("--config", arguments.config, config_help)->type_name("FILE");
  command
      ->add_option("--lang", arguments.lang,
                   "the language text (default: that of the configuration's source)")
      ->type_name("FILE");
  command
      ->add_option("--exe", arguments.exe,
                   "the packed patcher: its settings and key are used, and a published patcher update is "
                   "checked and replaces it, as the patcher updates itself")
      ->type_name("FILE");
  command
      ->add_option("--public-key", arguments.public_key,
                   "the operator's public key: every downloaded file must carry its signature (default: "
                   "the key packed in --exe, if any)")
      ->type_name("KEYFILE.pub");
  command->add_option("--defrag", arguments.defrag, "the answer to the defragment question (default: no)")
      ->check(CLI::IsMember({"yes", "no"}));
  command->add_flag(
      "--dry-run", arguments.dry_run,
      "fetch the core file and the patch list and print what the run would do, changing nothing "
      "in the game directory");
  command->callback([] { Guarded(RunPatch); });
}

CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
