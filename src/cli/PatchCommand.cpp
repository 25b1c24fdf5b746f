// vorn patch: one complete patch run in a game directory, headless, with the progress on the terminal.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/KeyFiles.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/StopSignals.h"
#include "process/PatchRun.h"
#include "process/TextHelpers.h"
#include "process/View.h"
#include "startup/ConfStream.h"
#include "startup/LangOptions.h"
#include "startup/Options.h"
#include "startup/PackedKey.h"

namespace vorn::cli {
namespace {

struct PatchArguments {
  std::string dir = ".";
  std::string config, lang, exe, public_key;
  std::string defrag = "no";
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
    ClearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    DrawBar();
  }

  void SetProgress(uint32_t position, uint32_t maximum, bool bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (bytes && position < position_) rate_start_ = now, rate_bytes_ = position;
    if (bytes && position_ == 0 && position == 0) rate_start_ = now, rate_bytes_ = 0;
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
    ClearBar();
    std::fprintf(stderr, "%s %s\n", text.c_str(), defragment_ ? "yes (--defrag yes)" : "no (--defrag no)");
    return defragment_;
  }
  void RequestClose() override {}
  void FlashIfInactive() override {}

 private:
  void DrawBar() {
    if (!terminal_ || !bar_visible_ || maximum_ == 0) return;
    constexpr int kWidth = 30;
    int filled = static_cast<int>(uint64_t{position_} * kWidth / maximum_);
    std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    if (bytes_) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rate_start_).count();
      uint32_t rate = seconds > 0.2 ? static_cast<uint32_t>((position_ - rate_bytes_) / seconds) : 0;
      bar += FormatSize(position_) + " / " + FormatSize(maximum_) + "  " + FormatSize(rate) + "/s";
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
  uint32_t rate_bytes_ = 0;
  std::chrono::steady_clock::time_point rate_start_, drawn_;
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

  auto [conf, lang, public_key] = ReadSettings(arguments);
  TOptions options(conf, game_dir);
  if (lang) TLangOptions(*lang).ApplyTo(options);

  const auto started = std::chrono::steady_clock::now();
  TerminalView view(arguments.defrag == "yes");
  // The game folder is always --dir; --exe only names the patcher whose settings and sum are used.
  RunSetup setup{arguments.exe, false, RetryPause, game_dir};
  setup.public_key = public_key;
  // Ctrl-C and SIGTERM stop the run as closing the window does: at once, saving the archive.
  StopRequest stop;
  std::unique_ptr<StopSignals> signals =
      StopSignals::Catch([&stop](const std::string& why) { stop.Ask(why); });
  TPatchRun run(options, view, CreateTransport(TransportSettings::ForTimeOut(options.TimeOut)), setup);
  stop.Attach(&run);
  run.FormShow();
  run.WaitIdle();
  // Closing saves the archive and the status file; when that fails, it ends a run that had not ended.
  run.FormCloseQuery();
  stop.Attach(nullptr);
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
  std::fprintf(stderr, "%u patch%s applied, %.1f MiB downloaded in %.1f s\n", done.patches_applied,
               done.patches_applied == 1 ? "" : "es", done.bytes_downloaded / 1048576.0, seconds);
  SetExitCode(outcome.value_or(false) ? kExitOk : kExitFailed);
}

// The id at offset 11 of the status file, read without opening it for writing, so that a running patcher
// is not disturbed.
void PrintStatus() {
  PatchArguments arguments = Arguments();
  arguments.config = Absolute(arguments.config);
  arguments.exe = Absolute(arguments.exe);
  if (!DirectoryExists(arguments.dir) || !ChangeDirectory(arguments.dir))
    throw UsageError("cannot enter the game directory " + arguments.dir);
  TOptions options(ReadSettings(arguments).conf, CurrentDirectory() + PathSeparator());
  if (options.status_file.empty()) throw UsageError("the configuration sets no status_file in [Local]");
  if (!FileExists(options.status_file)) {
    std::printf("%s: no status file yet, no patch applied\n", options.status_file.c_str());
    return;
  }
  std::string status = ReadWhole(options.status_file);
  if (status.size() < 23 || status.compare(0, 3, "ACE") != 0)
    throw UsageError(options.status_file + " is an invalid ACE file.");
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
  std::printf("%s: last applied patch %u\n", options.status_file.c_str(), id);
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
  CLI::App* status = app.add_subcommand("status", "Print the last patch id applied to a game directory");
  status->add_option("DIR", arguments.dir, "game directory (default: the current directory)");
  status->add_option("--config", arguments.config, "local configuration file naming status_file");
  status->add_option("--exe", arguments.exe, "packed VornPatcher.exe holding the configuration");
  status->callback([] { Guarded(PrintStatus); });

  CLI::App* command = app.add_subcommand("patch", "Run a complete patch run in a game directory");
  command->add_option("--dir", arguments.dir, "game directory (default: the current directory)");
  command->add_option("--config", arguments.config, "local configuration file");
  command->add_option("--lang", arguments.lang, "language file");
  command->add_option("--exe", arguments.exe, "packed VornPatcher.exe holding the configuration");
  command
      ->add_option("--public-key", arguments.public_key,
                   "the operator's public key: every downloaded file must carry its signature (default: "
                   "the key packed in --exe, if any)")
      ->type_name("KEYFILE.pub");
  command->add_option("--defrag", arguments.defrag, "answer to the defragment question")
      ->check(CLI::IsMember({"yes", "no"}));
  command->callback([] { Guarded(RunPatch); });
}

CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
