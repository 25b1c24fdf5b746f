// vorn site check: reads a patch site the way the patcher will and reports every problem with its file
// and line, before players meet it. Exit code 1 when anything would make a run fail or skip a patch.
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archives/ArchiveError.h"
#include "archives/Ass.h"
#include "archives/Grf.h"
#include "archives/GrfCipher.h"
#include "archives/PathGuard.h"
#include "archives/RGZ.h"
#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "cli/IniLines.h"
#include "cli/KeyFiles.h"
#include "cli/PackChecks.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Signature.h"
#include "platform/Transport.h"
#include "process/Crc32.h"
#include "process/Manifest.h"
#include "process/PListParser.h"
#include "process/SignedRelease.h"
#include "process/TextHelpers.h"
#include "startup/CoreOptions.h"
#include "startup/Options.h"

namespace vorn::cli {
namespace {

// A manifest that runs out sooner than this is worth a warning.
constexpr int64_t kExpiryWarning = 14 * 86400;

// Values bound to the options of the check command; core is the one with a default here, and an
// empty files or public_key means that option was not given.
struct SiteArguments {
  std::string site, files, core = "core.ini", public_key;
};

// One shared instance, because the option parser keeps references to these fields from Setup and
// writes them later, while Check takes no parameters and reads them here. A local variable in
// Setup would be gone by the time the parse fills it.
SiteArguments& Arguments() {
  static SiteArguments arguments;
  return arguments;
}

bool IsAddress(const std::string& location) {
  return location.starts_with("http://") || location.starts_with("https://") ||
         location.starts_with("ftp://");
}

// An empty location stays empty, so that joining a name to it gives the bare name and not a path
// from the root.
std::string WithSlash(const std::string& location) {
  return location.empty() || location.back() == '/' ? location : location + "/";
}

// Problems and warnings, printed as they are found: "file:line: error: text".
class Findings {
 public:
  // Errors decide the exit code of Check; warnings are counted and printed but leave it at
  // success.
  void Error(const std::string& file, int line, const std::string& text) { Print(file, line, "error", text); }
  void Warning(const std::string& file, int line, const std::string& text) {
    Print(file, line, "warning", text);
  }
  int errors = 0, warnings = 0;

 private:
  void Print(const std::string& file, int line, const char* kind, const std::string& text) {
    // The first letter of kind selects the counter, so the two words passed in must keep different
    // initials.
    ++(kind[0] == 'e' ? errors : warnings);
    std::string where = line > 0 ? file + ":" + std::to_string(line) : file;
    std::printf("%s: %s: %s\n", where.c_str(), kind, text.c_str());
  }
};

// The files of a site: a folder, or an address whose files are downloaded into a private scratch folder.
class SiteFiles {
 public:
  // Only a reference is kept, so the scratch folder must outlive this object and the paths that
  // Get returns for downloads.
  explicit SiteFiles(const ScratchFolder& scratch) : scratch_(scratch) {}

  // A local path holding the file `name` of `location` (or the full address `name`); nothing, with the
  // reason, when it cannot be had.
  std::optional<std::string> Get(const std::string& location, const std::string& name, std::string& reason) {
    // A name that is itself an address overrides the location, which is how a PatcherURL or
    // ClientURL on another server is fetched even when the site is a folder.
    bool full = IsAddress(name);
    if (!full && !IsAddress(location)) {
      // A name for which PathInside yields no path is reported just like an absent file.
      std::optional<std::string> path = PathInside(location, name);
      if (path && FileExists(*path)) return path;
      reason = "missing: no file " + WithSlash(location) + name;
      return std::nullopt;
    }
    // Created at the first download and then reused, so checking a plain folder sets up no
    // transport.
    if (!transport_) transport_ = CreateTransport(TransportSettings::ForTimeOut(0));
    // Only a relative name is encoded; a full address is used exactly as it was written.
    std::string url = full ? name : WithSlash(location) + UrlEncode(name);
    // Numbered names keep downloads apart: paths returned earlier stay usable, and the local name
    // does not depend on what the site calls the file.
    std::string local = scratch_.Path("file" + std::to_string(++count_));
    std::unique_ptr<File> file = File::Open(local, FileMode::kCreate, &reason);
    if (!file) return std::nullopt;
    // Remembers a failed local write, because the transfer result alone may not tell it from a
    // fault on the server's side.
    bool written = true;
    TransferRequest request;
    request.url = url;
    TransferResult result = transport_->Get(
        request, [&](const void* data, size_t size) { return written = file->Write(data, size); },
        [](uint64_t, uint64_t) { return true; });
    // Closes the file before its path is handed to the code that reads it, and also before a
    // failure is reported.
    file.reset();
    if (result.complete && written) return local;
    // A positive response code means the server answered, so its number is shown; otherwise the
    // transport's own error text is.
    reason = "missing: " + url + " answered " +
             (result.response_code > 0 ? "HTTP " + std::to_string(result.response_code) : result.error);
    return std::nullopt;
  }

  std::string Scratch(const std::string& name) const { return scratch_.Path(name); }

 private:
  // Held by reference; Check declares the folder before this object, so the folder is destroyed
  // after it.
  const ScratchFolder& scratch_;
  std::unique_ptr<Transport> transport_;
  int count_ = 0;
};

// The sections and keys Run accepts in the core file; what is not matched here brings a warning
// and no error, so a key newly read by the patcher has to be added.
const std::initializer_list<KnownSection> kCoreKeys = {
    {"Main",
     {"allow", "policy_msg", "file_url", "file_url2", "file_url3", "file_url4", "file_url5", "file_url6",
      "file_url7", "file_url8", "file_url9", "Force_Start"}},
    {"Patch",
     {"ClientSum", "PatcherSum", "ClientURL", "PatcherURL", "ClientPath", "PatcherPath", "PatchList"}},
    {"Stars", {"clients", "client<N>_sum", "client<N>_Name", "client<N>_Path"}},
    {"Misc", {"FragmentLimit"}},
};

// One pass over a site, driven by Run. The core file supplies the addresses, sums and list name
// that the later steps follow, and the manifest, when a key was given, is held so that each
// fetched file can be compared with it. A finding normally ends only the check of its own item, so
// one run reports as many problems as it can.
class SiteCheck {
 public:
  // The three arguments are kept by reference and must outlive this object. Without a public key,
  // key_ stays empty, which turns CheckManifest and CheckSigned into no-ops.
  SiteCheck(const SiteArguments& arguments, SiteFiles& files, Findings& findings)
      : arguments_(arguments), files_(files), findings_(findings) {
    if (!arguments.public_key.empty()) key_ = ReadPublicKey(arguments.public_key);
  }

  // The order matters: the manifest is loaded before the first CheckSigned, core_keys_ before the
  // first Line, and files_location_ before programs, stars and patches are fetched.
  void Run() {
    std::string reason;
    std::optional<std::string> core_path = files_.Get(arguments_.site, arguments_.core, reason);
    // Without the core file nothing else can be located, so this one error ends the check.
    if (!core_path) return findings_.Error(arguments_.core, 0, reason);
    CheckManifest();
    // files_location_ is still empty here, so only the site's own address can be passed as a
    // prefix to ListedName.
    CheckSigned(arguments_.core, 0, false, arguments_.core, *core_path);
    std::string core_text = ReadInputFile(*core_path);
    CheckText(arguments_.core, core_text);
    for (const IniKeyLine& unknown : UnknownKeys(core_text, kCoreKeys))
      findings_.Warning(arguments_.core, unknown.line,
                        unknown.key.empty() ? "unknown section [" + unknown.section + "]"
                                            : "unknown key " + unknown.key + " in [" + unknown.section + "]");
    // From here on Line can turn a section and key into a line number for the findings.
    core_keys_ = ScanIniKeys(core_text);
    TOptions local("", "");
    TCoreOptions core(core_text, local);
    // Chooses where patches and programs come from: --files first, then the core file's file_url,
    // then the site itself. local.file_url is read only after TCoreOptions has been built with
    // local.
    files_location_ = !arguments_.files.empty() ? arguments_.files
                      : !local.file_url.empty() ? local.file_url
                                                : arguments_.site;
    CheckFileAddresses(core);
    if (core.Force_Start)
      findings_.Warning(arguments_.core, Line("Main", "Force_Start"),
                        "Force_Start: runs end at once, no patch");
    if (!core.allow)
      findings_.Warning(arguments_.core, Line("Main", "allow"), "allow is off: runs end at once");
    CheckPrograms(core);
    CheckStars(core);
    // An empty name would leave CheckList nothing to fetch, so the run stops with an error once
    // programs and stars have been checked.
    if (core.PatchList.empty())
      return findings_.Error(arguments_.core, 0, "no PatchList in [Patch]: the patcher would fetch no patch");
    CheckList(core.PatchList);
  }

 private:
  // Looks in core_keys_, so it is useful only after Run has filled that from the core text.
  int Line(const char* section, const std::string& key) const { return LineOfKey(core_keys_, section, key); }

  // The addresses the core file names for the files. Only the first is checked file by file: a mirror is
  // asked only when it cannot give one.
  void CheckFileAddresses(const TCoreOptions& core) {
    // Reads the raw values of [Main], so that each address key can be judged on its own and tied
    // to its own line.
    const TIniSection main(core, "Main");
    for (const std::string& key : ServerAddressKeys({"file_url"})) {
      const std::string address = main.Text(key);
      // A malformed address gets only this warning; the mirror notice below is for addresses that
      // passed the test.
      if (std::string problem = AddressProblem(key, address); !problem.empty()) {
        findings_.Warning(arguments_.core, Line("Main", key), problem);
      } else if (!address.empty() && key != "file_url") {
        findings_.Warning(
            arguments_.core, Line("Main", key),
            key + " is a mirror, whose files are not checked here (check them with --files " + address + ")");
      }
    }
  }

  // With the operator's key, the patcher fetches the signed manifest first and stops at it when its
  // signature fails or it has expired.
  void CheckManifest() {
    if (!key_) return;
    std::string reason;
    // The manifest is looked up at the site, not at files_location_, even when the patches are
    // elsewhere.
    std::optional<std::string> path = files_.Get(arguments_.site, kManifestName, reason);
    if (!path) return findings_.Error(kManifestName, 0, reason + " (sign the site with vorn sign)");
    // A failed signature leaves manifest_ empty, so this single error is reported and CheckSigned
    // does not add another for every file.
    manifest_ = TManifest::Read(ReadInputFile(*path), *key_);
    if (!manifest_)
      return findings_.Error(kManifestName, 0,
                             std::string("not signed by this server's key (does not verify with ") +
                                 arguments_.public_key + ")");
    // Seconds until expiry. With 10 days left this is 864000, below the limit of 1209600, and
    // gives a warning; exactly 14 days gives none, and 0 already counts as expired. An expired
    // manifest stays loaded, so files are still compared with it.
    const int64_t left = manifest_->Expires - static_cast<int64_t>(std::time(nullptr));
    if (left <= 0) {
      findings_.Error(
          kManifestName, 0,
          "expired " + FormatUtcTime(manifest_->Expires) + ": patchers refuse it; sign the site again");
    } else if (left < kExpiryWarning) {
      findings_.Warning(kManifestName, 0,
                        "expires " + FormatUtcTime(manifest_->Expires) + ": sign the site again before then");
    }
  }

  // With the operator's key, every file the patcher fetches must be listed in the manifest with the length
  // and digest it has: a patcher holding the key stops at the first one that is not.
  void CheckSigned(const std::string& file, int line, bool by_name, const std::string& name,
                   const std::string& path) {
    // True without a key and also when the manifest was missing or failed to verify; CheckManifest
    // has then reported that.
    if (!manifest_) return;
    // Prefixes are passed only for locations that are addresses; for a folder the empty string
    // stands in.
    const std::string listed_name =
        ListedName(name, by_name, IsAddress(arguments_.site) ? WithSlash(arguments_.site) : "",
                   IsAddress(files_location_) ? WithSlash(files_location_) : "");
    // A missing entry and a differing one get separate messages, because the first calls for
    // covering the file and the second only for signing again.
    const TListedFile* listed = manifest_->Find(listed_name);
    if (!listed) {
      findings_.Error(file, line,
                      name + " is not covered by the signed manifest" +
                          (IsAddress(listed_name) ? " (a file on another server cannot be)" : "") +
                          ": the patcher refuses it");
    } else if (TListedFile::Of(path) != *listed) {
      findings_.Error(file, line, name + " changed since signing: sign the site again");
    }
  }

  // A sum whose file the core file does not publish updates nothing: the run goes on without it.
  void CheckSumHasSource(const std::string& sum_key, const std::string& sum,
                         std::initializer_list<const char*> source_keys, bool has_source, const char* section,
                         const std::string& consequence) {
    // An empty sum asks for no update, so the lack of a source does not matter then.
    if (sum.empty() || has_source) return;
    std::string sources;
    // Joins the keys for the message: PatcherPath and PatcherURL become "PatcherPath or
    // PatcherURL".
    for (const char* key : source_keys) sources += (sources.empty() ? "" : " or ") + std::string(key);
    findings_.Warning(arguments_.core, Line(section, sum_key),
                      sum_key + " without " + sources + ": " + consequence);
  }

  void CheckText(const std::string& file, const std::string& text) {
    if (StartsWithByteOrderMark(text))
      findings_.Warning(file, 1, "starts with a UTF-8 byte-order mark (ignored; older patchers lose line 1)");
  }

  // A program or a star: the published sum must be that of the file, or of the first entry of the patch
  // archive that brings it.
  void CheckSum(const std::string& sum_key, const std::string& sum, const std::string& source_key,
                const std::string& source, bool archive, const char* section) {
    // With either value missing there is nothing to compare; a sum without a source is left to
    // CheckSumHasSource.
    if (sum.empty() || source.empty()) return;
    // Problems with the file point at the key that names it, while problems with the sum point at
    // the sum's own key.
    int line = Line(section, source_key);
    // Tested before fetching, so a malformed sum costs no download: "1a2b3c" fails on its length,
    // "1a2b3c4g" on its last character.
    if (sum.size() != 8 || sum.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return findings_.Error(arguments_.core, Line(section, sum_key),
                             sum_key + " is not 8 hexadecimal digits");
    std::string reason;
    std::optional<std::string> path = files_.Get(files_location_, source, reason);
    if (!path) return findings_.Error(arguments_.core, line, source_key + " " + source + ": " + reason);
    CheckSigned(arguments_.core, line, true, source, *path);
    uint32_t crc;
    try {
      // An archive is opened and its first entry summed; a file published directly is summed as it
      // is. What the archive code throws becomes a finding below, and the remaining checks go on.
      crc = archive ? FirstEntrySum(*path) : FileCrc32(*path);
    } catch (const std::exception& error) {
      return findings_.Error(arguments_.core, line,
                             source_key + " " + source + " does not open: " + error.what());
    }
    if (!CrcMatches(crc, sum))
      findings_.Error(arguments_.core, Line(section, sum_key),
                      sum_key + " " + sum + " does not match " + source + " (" + FormatCrc32(crc) + ")");
  }

  // Sums the content NextFile hands out, not the archive's own bytes. An archive that does not
  // open or gives no first entry throws, which CheckSum turns into a finding.
  static uint32_t FirstEntrySum(const std::string& path) {
    TAss archive;
    if (int result = archive.Open(path); result != TAss::kOk)
      throw ArchiveError("not a VORN archive (result " + std::to_string(result) + ")");
    std::string name, content;
    if (archive.NextFile(name, content) != TAss::kOk) throw ArchiveError("no file entry");
    // 0 is the starting value zlib's crc32 takes for a new sum.
    return crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
  }

  void CheckPrograms(const TCoreOptions& core) {
    CheckSumHasSource("PatcherSum", core.PatcherSum, {"PatcherPath", "PatcherURL"},
                      !core.PatcherPath.empty() || !core.PatcherURL.empty(), "Patch",
                      "a patcher that differs is not updated, and its runs skip the ClientSum and [Stars] "
                      "checks");
    CheckSumHasSource("ClientSum", core.ClientSum, {"ClientPath", "ClientURL"},
                      !core.ClientPath.empty() || !core.ClientURL.empty(), "Patch",
                      "a game program that differs is not updated");
    CheckSum("ClientSum", core.ClientSum, "ClientPath", core.ClientPath, true, "Patch");
    // The URL is checked only when no Path is set; with both present, just the archive named by
    // the Path is compared. The same holds for the patcher below.
    if (core.ClientPath.empty())
      CheckSum("ClientSum", core.ClientSum, "ClientURL", core.ClientURL, false, "Patch");
    CheckSum("PatcherSum", core.PatcherSum, "PatcherPath", core.PatcherPath, true, "Patch");
    if (core.PatcherPath.empty())
      CheckSum("PatcherSum", core.PatcherSum, "PatcherURL", core.PatcherURL, false, "Patch");
  }

  void CheckStars(const TCoreOptions& core) {
    for (size_t i = 0; i < core.Stars.size(); ++i) {
      const TStar& star = core.Stars[i];
      // Keys count from 1 while the vector counts from 0, so Stars[0] belongs to client1_sum,
      // client1_Name and client1_Path.
      std::string prefix = "client" + std::to_string(i + 1);
      if (!star.Name.empty() && NameLeavesDirectory(star.Name)) {
        findings_.Error(arguments_.core, Line("Stars", prefix + "_Name"),
                        prefix + "_Name " + star.Name + " leaves the game folder: never fetched");
        // Such a star is not fetched by the patcher, so its sum and source are not examined.
        continue;
      }
      // The key name is a temporary string that lives until this call ends, so CheckSumHasSource
      // must not keep the pointer.
      if (!star.Name.empty())
        CheckSumHasSource(prefix + "_sum", star.Sum, {(prefix + "_Path").c_str()}, !star.Path.empty(),
                          "Stars", "the file is never fetched");
      CheckSum(prefix + "_sum", star.Sum, prefix + "_Path", star.Path, true, "Stars");
    }
  }

  // Fetches the list from the site, whereas the patches it names come from files_location_. Ids,
  // Names and LineNumbers are read in parallel, one index for each accepted line.
  void CheckList(const std::string& name) {
    std::string reason;
    std::optional<std::string> path = files_.Get(arguments_.site, name, reason);
    if (!path)
      return findings_.Error(arguments_.core, Line("Patch", "PatchList"),
                             "PatchList " + name + ": " + reason);
    CheckSigned(arguments_.core, Line("Patch", "PatchList"), false, name, *path);
    std::string text = ReadInputFile(*path);
    CheckText(name, text);
    TPListParser list;
    list.Parse(text);
    // Skipped may hold fewer lines than SkippedCount counts. With 25 counted and 20 kept, 20
    // findings are printed here and the next one says that 5 more lines name no patch.
    for (const TSkippedLine& skipped : list.Skipped)
      findings_.Error(name, skipped.Number,
                      "names no patch, skipped: \"" + skipped.Text + "\" (write: id, one space, file name)");
    if (list.SkippedCount > static_cast<int>(list.Skipped.size()))
      findings_.Error(name, 0,
                      std::to_string(list.SkippedCount - static_cast<int>(list.Skipped.size())) +
                          " more lines name no patch");
    for (int i = 0; i < list.Count(); ++i) {
      uint32_t id = list.Ids.Get(i);
      int line = list.LineNumbers[i];
      // The id stands at least at i itself, so a smaller index means a repeat. For ids 5, 7, 5 the
      // third line finds index 0 and is reported against the first.
      int earlier = list.Ids.IndexOf(id);
      if (earlier < i) {
        findings_.Error(name, line,
                        "id " + std::to_string(id) + " repeats line " +
                            std::to_string(list.LineNumbers[earlier]) + ": never applied");
        // A repeated id is not applied, so its file is neither fetched nor examined.
        continue;
      }
      // Compares with all earlier ids, not just the previous one: in 3, 9, 5, 6 both 5 and 6 are
      // reported against 9.
      for (int j = 0; j < i; ++j) {
        if (list.Ids.Get(j) > id) {
          findings_.Error(name, line,
                          "id " + std::to_string(id) + " is lower than id " +
                              std::to_string(list.Ids.Get(j)) + " on line " +
                              std::to_string(list.LineNumbers[j]) + ": may be skipped");
          // One earlier higher id is enough; going on would report the same line several times.
          break;
        }
      }
      // An id out of order does not prevent this, so the file's own problems show up in the same
      // run.
      CheckPatch(name, line, list.Names[i]);
    }
    if (list.Count() == 0) findings_.Warning(name, 0, "names no patch");
  }

  // Problems are placed on the list line that names the patch, since that is the line the operator
  // can look up.
  void CheckPatch(const std::string& list_name, int line, const std::string& patch) {
    if (patch.empty()) return findings_.Error(list_name, line, "the file name is missing (too many spaces)");
    std::string reason;
    std::optional<std::string> path = files_.Get(files_location_, patch, reason);
    if (!path) return findings_.Error(list_name, line, patch + ": " + reason);
    CheckSigned(list_name, line, true, patch, *path);
    // One unreadable patch must not end the whole check. When an exception arrives, the problems
    // PatchProblems had collected for that patch are lost and only this error is printed.
    try {
      for (const std::string& problem : PatchProblems(*path, patch))
        findings_.Error(list_name, line, patch + ": " + problem);
    } catch (const std::exception& error) {
      findings_.Error(list_name, line, patch + " does not open: " + error.what());
    }
  }

  // The extension, in any letter case, picks the reader: "Event.RGZ" is read as .rgz, and a name
  // without a dot or with another ending is read as a VORN archive.
  std::vector<std::string> PatchProblems(const std::string& path, const std::string& patch) {
    std::string extension =
        AsciiLower(patch.substr(patch.rfind('.') == std::string::npos ? patch.size() : patch.rfind('.')));
    std::vector<std::string> problems;
    if (extension == ".rgz") {
      for (const TRgzRecord& record : TRGZ::List(path, files_.Scratch("records")))
        if (NameLeavesDirectory(record.Name))
          problems.push_back("record " + record.Name + " leaves the game folder");
    } else if (extension == ".grf" || extension == ".gpf") {
      TGrf archive(false);
      if (int result = archive.Open(path); result != kGrfOk)
        problems.push_back("not a GRF archive (result " + std::to_string(result) + ")");
      // The patcher refuses the whole patch for any damaged entry.
      if (problems.empty())
        for (const TLeaf* leaf : archive.Leaves()) {
          // Leaves without the file flag have no content to extract.
          if (!(leaf->Flags & GrfFileEntry)) continue;
          // Caught for each entry, so one damaged entry does not hide the next and each gets its
          // own problem.
          try {
            // The extracted bytes are dropped; the extraction runs only for the errors it raises.
            archive.ExtractTo(leaf, [](std::string_view) {});
          } catch (const ArchiveError& error) {
            problems.push_back(error.what());
          }
        }
    } else {
      TAss archive;
      // Nothing more can be read from an archive that did not open, so this is its only problem.
      if (int result = archive.Open(path); result != TAss::kOk)
        return {"not a VORN archive (result " + std::to_string(result) + ")"};
      if (archive.DataType() == 1 && NameLeavesDirectory(archive.TargetName()))
        problems.push_back("target archive " + archive.TargetName() + " leaves the game folder");
      std::string name, content;
      // Reads through to the end whatever the data type, so that what NextFile throws on a later
      // entry reaches CheckPatch. Entry names are tested as paths only for type 2; type 1 has its
      // target name tested above.
      for (int result; (result = archive.NextFile(name, content)) != TAss::kNoMoreEntries;) {
        if (archive.DataType() == 2 && NameLeavesDirectory(name))
          problems.push_back("entry " + name + " leaves the game folder");
      }
    }
    return problems;
  }

  const SiteArguments& arguments_;
  SiteFiles& files_;
  Findings& findings_;
  // Where each key stands in the core file; used for line numbers, not for values.
  std::vector<IniKeyLine> core_keys_;
  // Empty until Run has read the core file; a folder or an address.
  std::string files_location_;
  std::optional<TPublicKey> key_;
  // Set only when a key was given and the manifest verified with it, though it may have expired.
  std::optional<TManifest> manifest_;
};

// Wrong input is thrown as ToolInputError, apart from the findings; only errors among the findings
// give kExitFailed.
int Check() {
  SiteArguments arguments = Arguments();
  if (!IsAddress(arguments.site) && !DirectoryExists(arguments.site))
    throw ToolInputError("not a folder or an address: " + arguments.site);
  Findings findings;
  ScratchFolder scratch;
  // Declared after scratch and findings, so it is destroyed before them and its reference to the
  // folder stays valid.
  SiteFiles files(scratch);
  SiteCheck(arguments, files, findings).Run();
  std::printf("%d error(s), %d warning(s)\n", findings.errors, findings.warnings);
  return findings.errors > 0 ? kExitFailed : kExitOk;
}

void Setup(CLI::App& app) {
  CLI::App* site = app.add_subcommand("site", "Check a patch site before publishing it");
  // The minimum of one is also what makes main look at the word after "site" and name it when it
  // is unknown.
  site->require_subcommand(1);
  CLI::App* check = site->add_subcommand(
      "check", "read the core file, the patch list and every patch as the patcher will; exit 1 on problems");
  SiteArguments& arguments = Arguments();
  check->add_option("SITE", arguments.site, "the folder or address of base_url")
      ->type_name("DIR|URL")
      ->required();
  check->add_option("--core", arguments.core, "the core file's name (core_file)")
      ->type_name("NAME")
      ->capture_default_str();
  check
      ->add_option("--files", arguments.files,
                   "the folder or address of file_url when the patches are elsewhere")
      ->type_name("DIR|URL");
  check
      ->add_option("--public-key", arguments.public_key,
                   "the operator's public key: the site's signed manifest must cover every file the patcher "
                   "fetches")
      ->type_name("KEYFILE.pub");
  // Runs during the parse, once the options have been stored. The lambda captures nothing, so
  // Check gets its input through Arguments.
  check->callback([] { RunTool(Check); });
}

// Constructed before main runs, which makes Setup known by the time main calls RegisterCommands.
const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
