#include "startup/CoreOptions.h"

namespace vorn {

TCoreOptions::TCoreOptions(std::string_view core_text, TOptions& local) : TMemIni(core_text) {
  TIniSection main(*this, "Main");
  allow = main.Boolean("allow", true);
  policy_msg = main.Text("policy_msg");
  std::string file_url = main.Text("file_url");
  std::vector<std::string> file_url_mirrors = ReadMirrors(main, "file_url");
  // A core file that names where the files are names all of it: its mirrors replace the local ones.
  if (!file_url.empty() || !file_url_mirrors.empty()) local.file_url_mirrors = std::move(file_url_mirrors);
  if (!file_url.empty()) local.file_url = std::move(file_url);
  Force_Start = main.Boolean("Force_Start", false);

  TIniSection patch(*this, "Patch");
  ClientSum = patch.Text("ClientSum");
  PatcherSum = patch.Text("PatcherSum");
  ClientURL = patch.Text("ClientURL");
  PatcherURL = patch.Text("PatcherURL");
  ClientPath = patch.Text("ClientPath");
  PatcherPath = patch.Text("PatcherPath");
  PatchList = patch.Text("PatchList");

  TIniSection stars(*this, "Stars");
  clients = static_cast<uint8_t>(stars.Integer("clients", 0, 0, 255));
  Stars.resize(clients);
  for (size_t i = 0; i < Stars.size(); ++i) {
    const std::string prefix = "client" + std::to_string(i + 1);
    Stars[i] = {stars.Text(prefix + "_sum"), stars.Text(prefix + "_Name"), stars.Text(prefix + "_Path")};
  }

  FragmentLimit = static_cast<uint8_t>(TIniSection(*this, "Misc").Integer("FragmentLimit", 50, 20, 100));
}

}  // namespace vorn
