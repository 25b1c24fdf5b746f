#include "startup/ProgramBody.h"

#include "platform/MessageBox.h"
#include "startup/LangOptions.h"
#include "startup/PackedKey.h"

namespace vorn {
namespace {

// Reads "conf", "lang" and the public key into the program's settings; false when there is no
// configuration at all.
bool LoadSettings(TProgram& program) {
  std::string text;
  if (!program.Container.Extract("conf", text)) return false;
  program.PublicKey = ReadPackedPublicKey(program.Container);
  program.Options = std::make_unique<TOptions>(text, program.Paths.ExeDir);
  program.AppTitle = program.Options->Title;
  text.clear();
  if (program.Container.Extract("lang", text)) TLangOptions(text).ApplyTo(*program.Options);
  return true;
}

}  // namespace

int RunProgramBody(const std::string& exe_path, const std::vector<std::string>& arguments,
                   const WindowRunner& run_window) {
  TProgram program;
  program.Paths = AppPaths::FromExecutable(exe_path);
  program.Arguments = arguments;
  try {
    // The running executable is only ever read; without a block every lookup falls back to loose files.
    program.Container.OpenReadOnly(exe_path);
    if (!LoadSettings(program)) {
      ShowMessageBox("Vorn Patcher", kMissingConfigurationText, MessageButtons::kOk, MessageIcon::kNone);
      return 0;
    }
  } catch (const EConfStreamError& error) {
    // A damaged block: say so and end in order instead of running with half a configuration.
    ShowMessageBox("Vorn Patcher", std::string("The configuration data is damaged: ") + error.what(),
                   MessageButtons::kOk, MessageIcon::kNone);
    return 0;
  }

  if (arguments.size() >= 2 && arguments[0] == kReplaceSwitch && !arguments[1].empty()) {
    ReplaceAndRelaunch(program.Paths, arguments[1]);
    return 0;
  }
  run_window(program);
  return 0;
}

}  // namespace vorn
