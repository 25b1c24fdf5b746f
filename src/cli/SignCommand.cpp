// vorn key, vorn sign, vorn verify: the operator's signing key and the detached signatures beside the
// files of a site.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "cli/KeyFiles.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Signature.h"

namespace vorn::cli {
namespace {

struct SignArguments {
  std::string key_file;
  std::vector<std::string> files;
};

SignArguments& Arguments() {
  static SignArguments arguments;
  return arguments;
}

bool IsSignature(const std::string& path) {
  const std::string suffix = kSignatureSuffix;
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files named, with every file under a named folder; signatures are never signed or checked
// themselves.
std::vector<std::string> ExpandFiles(const std::vector<std::string>& names) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (DirectoryExists(name)) {
      for (const SourceFile& file : ListSourceTree(name).files)
        if (!IsSignature(file.path)) files.push_back(file.path);
    } else if (FileExists(name)) {
      if (!IsSignature(name)) files.push_back(name);
    } else {
      throw ToolInputError("no such file or folder: " + name);
    }
  }
  return files;
}

std::string DigestOf(const std::string& path) {
  std::optional<std::string> digest = TSha512::OfFile(path);
  if (!digest) throw ToolInputError("cannot read " + path);
  return *digest;
}

void WriteText(const std::string& path, const std::string& text, bool owner_only) {
  WriteThroughTemp(path, [&](const std::string& temp) {
    std::string error;
    std::unique_ptr<File> file = File::Open(temp, FileMode::kCreate, &error);
    // The rights change before the secret is written, so it is never readable by others.
    if (!file || (owner_only && !RestrictToOwner(temp)) || !file->WriteAt(0, text.data(), text.size()) ||
        !file->Flush())
      throw std::runtime_error("cannot write " + path + (error.empty() ? "" : ": " + error));
  });
}

int NewKey() {
  const std::string& path = Arguments().key_file;
  const std::string public_path = path + ".pub";
  // A secret key that is replaced is lost for good, and with it every player's trust in the site.
  for (const std::string& existing : {path, public_path})
    if (FileExists(existing)) throw ToolInputError(existing + " exists; remove it first to make a new key");
  const TSecretKey key = TSecretKey::Generate();
  WriteText(path, key.Text(), true);
  WriteText(public_path, key.PublicKey().Text(), false);
  std::printf("secret key: %s (keep it off the server)\npublic key: %s\n", path.c_str(), public_path.c_str());
  return kExitOk;
}

int Sign() {
  const TSecretKey key = ReadSecretKey(Arguments().key_file);
  const std::vector<std::string> files = ExpandFiles(Arguments().files);
  ToolProgress progress("signing", files.size());
  for (const std::string& file : files) {
    WriteText(file + kSignatureSuffix, key.Sign(DigestOf(file)), false);
    progress.Step();
  }
  std::printf("%zu file%s signed\n", files.size(), files.size() == 1 ? "" : "s");
  return kExitOk;
}

int Verify() {
  const TPublicKey key = ReadPublicKey(Arguments().key_file);
  int bad = 0;
  for (const std::string& file : ExpandFiles(Arguments().files)) {
    const std::string signature_path = file + kSignatureSuffix;
    std::string signature;
    std::unique_ptr<File> opened =
        FileExists(signature_path) ? File::Open(signature_path, FileMode::kRead) : nullptr;
    bool good = opened && opened->ReadAll(signature) && key.Verifies(DigestOf(file), signature);
    if (!good) ++bad;
    const std::string verdict = good     ? "good"
                                : opened ? "not signed by this key"
                                         : "no signature " + signature_path;
    std::printf("%s: %s\n", file.c_str(), verdict.c_str());
  }
  return bad ? kExitFailed : kExitOk;
}

void Setup(CLI::App& app) {
  SignArguments& arguments = Arguments();
  CLI::App* key = app.add_subcommand("key", "Make the signing key of a site");
  key->require_subcommand(1);
  CLI::App* make =
      key->add_subcommand("new", "write a new secret key to KEYFILE and its public key to KEYFILE.pub");
  make->add_option("KEYFILE", arguments.key_file, "the secret key to write")->required();
  make->callback([] { RunTool(NewKey); });

  CLI::App* sign = app.add_subcommand("sign", "Write FILE.sig beside each file (folders are walked)");
  sign->add_option("--key", arguments.key_file, "the secret key")->type_name("KEYFILE")->required();
  sign->add_option("FILE", arguments.files, "files or folders to sign")->required();
  sign->callback([] { RunTool(Sign); });

  CLI::App* verify = app.add_subcommand("verify", "Check the FILE.sig beside each file (folders are walked)");
  verify->add_option("--public-key", arguments.key_file, "the public key")
      ->type_name("KEYFILE.pub")
      ->required();
  verify->add_option("FILE", arguments.files, "files or folders to check")->required();
  verify->callback([] { RunTool(Verify); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
