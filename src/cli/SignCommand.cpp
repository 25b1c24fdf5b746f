// vorn key, vorn sign, vorn verify: the operator's signing key and the signed manifest of a site folder.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "cli/KeyFiles.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Signature.h"
#include "process/Manifest.h"

namespace vorn::cli {
namespace {

// A manifest runs out this long after signing unless told otherwise: long enough for a site that changes
// rarely, short enough that a frozen copy of it stops working within a season.
constexpr int kDefaultDays = 90;

// One set of arguments serves all three commands: key_file is the secret key for "key new" and
// "sign", but the public key for "verify".
struct SignArguments {
  std::string key_file;
  std::string site;
  uint64_t version = 0;  // 0: one above the folder's last
  std::string expires;   // days from now, or a UTC date; empty: kDefaultDays
};

SignArguments& Arguments() {
  static SignArguments arguments;
  return arguments;
}

// Adds the slash only when it is missing, so "site" and "site/" lead to the same manifest.
std::string ManifestPath(const std::string& site) {
  return site + (site.ends_with("/") ? "" : "/") + kManifestName;
}

// A detached signature that earlier versions of `vorn sign` wrote beside a file: replaced by the manifest.
bool IsOldSignature(const SourceFile& file) {
  // The name alone is not enough: "a.grf.sig" is considered only while "a.grf" exists beside it.
  if (!file.path.ends_with(".sig") || !FileExists(file.path.substr(0, file.path.size() - 4))) return false;
  std::unique_ptr<File> opened = File::Open(file.path, FileMode::kRead);
  std::string text;
  // The size is tested before reading, so a large file that happens to end in .sig is never
  // loaded. A file that fails any of these tests is treated as ordinary site content.
  return opened && opened->Size() < 1024 && opened->ReadAll(text) &&
         text.starts_with("vorn-ed25519-signature ");
}

// The files of the site as the patcher asks for them: their path in the folder, "/" between folders.
struct SiteFile {
  std::string name, path;
};
// With old_signatures given, as Sign does, old .sig files are moved to that list and stay out of
// the manifest. Without it, as in Verify, they are returned like other files and so show up as not
// in the manifest.
std::vector<SiteFile> SiteFiles(const std::string& site, std::vector<std::string>* old_signatures = nullptr) {
  std::vector<SiteFile> files;
  for (const SourceFile& file : ListSourceTree(site).files) {
    std::string name = file.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    // The manifest cannot list itself, since its content depends on the list. The comparison uses
    // the whole name, after the separators were unified.
    if (name == kManifestName) continue;
    if (old_signatures && IsOldSignature(file)) {
      old_signatures->push_back(file.path);
      continue;
    }
    files.push_back({name, file.path});
  }
  return files;
}

// Throws instead of skipping an unreadable file, so Sign cannot write a manifest that silently
// lacks it. Verify builds its records here too, which makes the two comparable.
TListedFile ListedFileAt(const std::string& path) {
  std::optional<TListedFile> listed = TListedFile::Of(path);
  if (!listed) throw ToolInputError("cannot read " + path);
  return *listed;
}

// The version of the manifest the folder holds; 0 without one.
uint64_t LastVersion(const std::string& site) {
  const std::string path = ManifestPath(site);
  if (!FileExists(path)) return 0;
  const std::string text = ReadInputFile(path);
  // Manifest stays empty when either the split or the parse yields nothing.
  auto parts = TManifest::Split(text);
  std::optional<TManifest> manifest = parts ? TManifest::Parse(parts->first) : std::nullopt;
  if (!manifest) throw ToolInputError(path + " is no manifest of vorn sign; give --version");
  return manifest->Version;
}

// Returns seconds since the epoch. Empty text gives the default, 90 * 86400 = 7776000 seconds
// after now.
int64_t ExpiryTime(const std::string& text, int64_t now) {
  if (text.empty()) return now + int64_t{kDefaultDays} * 86400;
  // Up to five digits are days: "30" gives now + 2592000. The length limit also keeps stoll and
  // the product far from overflow; longer digit strings go on to the date parser.
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 5)
    return now + std::stoll(text) * 86400;
  // Ten characters are taken as a bare date and completed to midnight: 2027-06-30 expires as that
  // day begins, not as it ends.
  std::optional<int64_t> time = ParseUtcTime(text.size() == 10 ? text + "T00:00:00Z" : text);
  if (!time) throw ToolInputError("--expires takes days or a UTC date (2027-06-30 or 2027-06-30T12:00:00Z)");
  return *time;
}

void WriteText(const std::string& path, const std::string& text, bool owner_only) {
  WriteThroughTemp(path, [&](const std::string& temp) {
    // Only Open fills this, so a failure in a later step is reported without a reason. The message
    // names the final path, not the temporary one.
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

// The folder is changed only after the key, the version, the expiry and every file have been read
// without error; until then a failure leaves the old manifest and the old signatures in place.
int Sign() {
  const SignArguments& arguments = Arguments();
  const TSecretKey key = ReadSecretKey(arguments.key_file);
  if (!DirectoryExists(arguments.site)) throw ToolInputError("not a folder: " + arguments.site);
  const uint64_t last = LastVersion(arguments.site);
  // Zero means that no version was given. With 7 in the folder, --version 7 is refused and 8
  // accepted; without the option the next is 7 + 1 = 8, and a folder without a manifest starts at
  // 1.
  if (arguments.version != 0 && arguments.version <= last)
    throw ToolInputError("--version must be above " + std::to_string(last) + ", the version the folder has");
  // Taken once, so that the expiry and the warning at the end are measured from the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  TManifest manifest;
  manifest.Version = arguments.version != 0 ? arguments.version : last + 1;
  manifest.Expires = ExpiryTime(arguments.expires, now);
  std::vector<std::string> old_signatures;
  const std::vector<SiteFile> files = SiteFiles(arguments.site, &old_signatures);
  ToolProgress progress("signing", files.size());
  for (const SiteFile& file : files) {
    manifest.Files[file.name] = ListedFileAt(file.path);
    progress.Step();
  }
  WriteText(ManifestPath(arguments.site), manifest.Sign(key), false);
  // The old signatures go only after the manifest that replaces them has been written.
  for (const std::string& path : old_signatures) RemoveFile(path);

  std::printf("%s: version %llu, %zu file%s, expires %s\n", ManifestPath(arguments.site).c_str(),
              static_cast<unsigned long long>(manifest.Version), files.size(), files.size() == 1 ? "" : "s",
              FormatUtcTime(manifest.Expires).c_str());
  if (!old_signatures.empty())
    std::printf("removed %zu .sig file%s of the old signing scheme\n", old_signatures.size(),
                old_signatures.size() == 1 ? "" : "s");
  // Only a warning: --expires 0 makes Expires equal to now, which lands here, and the command
  // still succeeds.
  if (manifest.Expires <= now) std::printf("warning: the manifest has expired already: patchers refuse it\n");
  return kExitOk;
}

// Checks the signature first and stops if it fails, because the list means nothing without it.
// After that, every problem is counted and reported rather than ending at the first.
int Verify() {
  const SignArguments& arguments = Arguments();
  const TPublicKey key = ReadPublicKey(arguments.key_file);
  if (!DirectoryExists(arguments.site)) throw ToolInputError("not a folder: " + arguments.site);
  const std::string path = ManifestPath(arguments.site);
  if (!FileExists(path)) {
    std::printf("%s: missing: sign the folder with vorn sign\n", path.c_str());
    return kExitFailed;
  }
  std::optional<TManifest> manifest = TManifest::Read(ReadInputFile(path), key);
  if (!manifest) {
    std::printf("%s: not signed by this key\n", path.c_str());
    return kExitFailed;
  }
  int bad = 0;
  // The second of expiry itself already counts as expired, as in the warning of Sign.
  const bool expired = manifest->Expires <= static_cast<int64_t>(std::time(nullptr));
  bad += expired;
  std::printf("%s: version %llu, %s %s\n", path.c_str(), static_cast<unsigned long long>(manifest->Version),
              expired ? "EXPIRED" : "expires", FormatUtcTime(manifest->Expires).c_str());
  // A copy from which each file found in the folder is struck off; what remains is listed but
  // missing. The manifest keeps its own list intact for Find.
  std::map<std::string, TListedFile> unseen = manifest->Files;
  for (const SiteFile& file : SiteFiles(arguments.site)) {
    const TListedFile* listed = manifest->Find(file.name);
    unseen.erase(file.name);
    // A file that is not listed is never read; the others are recorded afresh and compared with
    // their entry.
    const std::string verdict = !listed                              ? "not in the manifest"
                                : ListedFileAt(file.path) == *listed ? "good"
                                                                     : "changed since signing";
    bad += verdict != "good";
    std::printf("%s: %s\n", file.path.c_str(), verdict.c_str());
  }
  for (const auto& [name, listed] : unseen) {
    ++bad;
    std::printf("%s: listed in the manifest, missing from the folder\n", name.c_str());
  }
  return bad ? kExitFailed : kExitOk;
}

void Setup(CLI::App& app) {
  SignArguments& arguments = Arguments();
  CLI::App* key = app.add_subcommand("key", "Make the signing key of a site");
  // Plain "vorn key" is rejected by the parser, since it needs a subcommand such as "new".
  key->require_subcommand(1);
  CLI::App* make =
      key->add_subcommand("new", "write a new secret key to KEYFILE and its public key to KEYFILE.pub");
  make->add_option("KEYFILE", arguments.key_file, "the secret key to write")->required();
  make->callback([] { RunTool(NewKey); });

  CLI::App* sign = app.add_subcommand(
      "sign", std::string("Write the signed manifest ") + kManifestName + " of every file of a site folder");
  sign->add_option("--key", arguments.key_file, "the secret key")->type_name("KEYFILE")->required();
  // The positive-number check keeps 0 from being typed, so 0 can go on meaning that the option was
  // left out.
  sign->add_option("--version", arguments.version,
                   "the manifest's version, above every earlier one (default: one above the folder's last)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  sign->add_option("--expires", arguments.expires,
                   "when patchers stop accepting it: days from now, or a UTC date (default: " +
                       std::to_string(kDefaultDays) + " days)")
      ->type_name("DAYS|DATE");
  sign->add_option("SITEFOLDER", arguments.site, "the folder served at base_url and file_url")->required();
  sign->callback([] { RunTool(Sign); });

  CLI::App* verify = app.add_subcommand("verify", "Check a site folder against its signed manifest");
  verify->add_option("--public-key", arguments.key_file, "the public key")
      ->type_name("KEYFILE.pub")
      ->required();
  verify->add_option("SITEFOLDER", arguments.site, "the signed folder")->required();
  verify->callback([] { RunTool(Verify); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
