// Mirrors: each file is asked of the next server when the one before cannot give it, the next file
// starts again at the first, a failing server costs few attempts while another follows it, and the last
// server's failure is the one reported.
#include <atomic>
#include <chrono>
#include <thread>

#include "RunFixture.h"
#include "platform/Signature.h"
#include "process/Manifest.h"
#include "process/TextHelpers.h"

namespace vorn {
namespace {

constexpr const char* kMirror = "http://mirror.test/files/";

std::atomic<int> pauses{0};
std::chrono::milliseconds CountedPause(int, double) {
  ++pauses;
  return std::chrono::milliseconds(0);
}

const TSecretKey& Key() {
  static const TSecretKey key = TSecretKey::Generate();
  return key;
}

class MirrorsTest : public RunFixture {
 protected:
  MirrorsTest() { pauses = 0; }

  // Settings whose [URL] holds the fixture's addresses and `mirrors`.
  void RunWith(const std::string& mirrors, const std::string& first_file_url = kFiles) {
    Run("", true,
        std::make_unique<TOptions>(std::string("[URL]\nbase_url=") + kBase + "\nfile_url=" + first_file_url +
                                       "\ncore_file=core.ini\n" + mirrors +
                                       "[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n",
                                   dir.root() + "/"));
  }
  // `body` at `url`; on a signed site the manifest at base_url lists it by its name.
  void Publish(const std::string& url, const std::string& body) {
    server.files[url] = body;
    if (!public_key) return;
    manifest.Version = 1;
    manifest.Expires = 4102444800;  // 2100
    manifest.Files[UrlFileName(url)] = TListedFile{body.size(), TSha512::Of(body)};
    server.files[kBase + std::string(kManifestName)] = manifest.Sign(Key());
  }
  // The core file, the list of patches a.gpf and b.gpf, and the patches on the first server and at
  // kMirror.
  void PublishSite(const std::string& core_main = "") {
    Publish(std::string(kBase) + "core.ini", "[Main]\n" + core_main + "[Patch]\nPatchList=plist.txt\n");
    Publish(std::string(kBase) + "plist.txt", "1 a.gpf\n2 b.gpf\n");
    for (const char* name : {"a.gpf", "b.gpf"}) {
      ServeGpf(name);
      const std::string patch = server.files[kFiles + std::string(name)];
      Publish(kFiles + std::string(name), patch);
      Publish(kMirror + std::string(name), patch);
    }
  }
  TManifest manifest;

  void ExpectBothApplied() {
    EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
    EXPECT_EQ(ArchiveOnDisk(), (std::map<std::string, std::string>{GpfEntry("a.gpf"), GpfEntry("b.gpf")}));
    EXPECT_EQ(StoredLastId(dir), 2u);
  }
};

struct FailingServerCase {
  const char* name;
  bool signed_site;
  void (*fail)(FakeServer& server, const std::string& url);  // how the first server fails a patch
  size_t first_patch_asks, next_patch_asks;                  // of the first server
  int pauses;
};

class FailingFirstServerTest : public MirrorsTest, public testing::WithParamInterface<FailingServerCase> {};

// The first server fails every patch; the mirror gives them, the second one while the first is applied.
TEST_P(FailingFirstServerTest, MirrorGivesEveryPatch) {
  const FailingServerCase& test = GetParam();
  if (test.signed_site) public_key = Key().PublicKey();
  retry_pause = CountedPause;
  PublishSite();
  for (const char* name : {"a.gpf", "b.gpf"}) test.fail(server, kFiles + std::string(name));
  const std::string b_at_mirror = kMirror + std::string("b.gpf");
  bool b_fetched_ahead = false;
  view.on_status = [this, &b_at_mirror, &b_fetched_ahead, first = true](const std::string& text) mutable {
    if (text != "Saving Resource..." || !first) return;
    first = false;
    for (int waited = 0; waited < 10000 && server.Count(b_at_mirror) == 0; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    b_fetched_ahead = server.Count(b_at_mirror) > 0;
  };
  RunWith(std::string("file_url2=") + kMirror + "\n");
  ExpectBothApplied();
  EXPECT_EQ(server.Count(kFiles + std::string("a.gpf")), test.first_patch_asks);
  EXPECT_EQ(server.Count(kFiles + std::string("b.gpf")), test.next_patch_asks);
  EXPECT_EQ(server.Count(kMirror + std::string("a.gpf")), 1u);
  EXPECT_EQ(server.Count(b_at_mirror), 1u);
  EXPECT_TRUE(b_fetched_ahead);
  EXPECT_EQ(pauses, test.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Mirrors, FailingFirstServerTest,
    testing::Values(
        FailingServerCase{"ConnectionRefused", false,
                          [](FakeServer& server, const std::string& url) { server.failures[url] = {-1}; }, 1,
                          1, 0},
        FailingServerCase{"Missing", false,
                          [](FakeServer& server, const std::string& url) { server.files.erase(url); }, 1, 1,
                          0},
        // A server that answers 502 for good gets a few attempts for the first file, one for the next.
        FailingServerCase{"BadGatewayForGood", false,
                          [](FakeServer& server, const std::string& url) { server.failures[url] = {502}; },
                          TMirrors::kMirrorAttempts, 1, TMirrors::kMirrorAttempts - 1},
        // Each attempt at a stalled server costs a stall time-out: after two it is asked no more.
        FailingServerCase{"Stalled", false,
                          [](FakeServer& server, const std::string& url) { server.too_slow.insert(url); }, 2,
                          0, 1},
        FailingServerCase{"TamperedOnASignedSite", true,
                          [](FakeServer& server, const std::string& url) { server.files[url] += "tampered"; },
                          1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that gives a file again gets its full share of attempts for the next one. (The core file,
// the list and the first patch come one after another from the same server.)
TEST_F(MirrorsTest, ServerThatGivesAFileGetsItsAttemptsBack) {
  const std::string files_at_base = std::string(kBase) + "files/";
  PublishSite();
  for (const char* name : {"core.ini", "plist.txt"})
    Publish("http://mirror.test/base/" + std::string(name), server.files[kBase + std::string(name)]);
  Publish(files_at_base + "a.gpf", server.files[kFiles + std::string("a.gpf")]);
  for (const std::string& url : {std::string(kBase) + "core.ini", files_at_base + "a.gpf"})
    server.failures[url] = {502};
  RunWith(std::string("base_url2=http://mirror.test/base/\nfile_url2=") + kMirror + "\n", files_at_base);
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(server.Count(std::string(kBase) + "core.ini"), size_t{TMirrors::kMirrorAttempts});
  EXPECT_EQ(server.Count(std::string(kBase) + "plist.txt"), 1u);
  EXPECT_EQ(server.Count(files_at_base + "a.gpf"), size_t{TMirrors::kMirrorAttempts});
}

// When every server fails, the last one has the attempts of a single server and its failure is the one
// the run reports.
TEST_F(MirrorsTest, LastServersFailureIsReported) {
  PublishSite();
  server.failures[kFiles + std::string("a.gpf")] = {-1};
  server.failures[kMirror + std::string("a.gpf")] = {502};
  RunWith(std::string("file_url2=") + kMirror + "\n");
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get a.gpf")));
  EXPECT_EQ(server.Count(kMirror + std::string("a.gpf")), static_cast<size_t>(kMaxAttempts));
  ASSERT_FALSE(view.explanations.empty());
  EXPECT_EQ(view.explanations.back().rfind(kMirror + std::string("a.gpf: the server answered 502"), 0), 0u)
      << view.explanations.back();
}

// A signed file that fails its check on the last server ends the run as one without mirrors does.
TEST_F(MirrorsTest, TamperedOnEveryServerIsNotSigned) {
  public_key = Key().PublicKey();
  PublishSite();
  for (const char* prefix : {kFiles, kMirror}) server.files[prefix + std::string("a.gpf")] += "tampered";
  RunWith(std::string("file_url2=") + kMirror + "\n");
  EXPECT_EQ(End(), std::make_pair(false, std::string("a.gpf is not signed by this server's key.")));
}

struct ServerListCase {
  const char* name;
  std::string local;  // lines of [URL] besides base_url, file_url and core_file
  std::string core;   // lines of the core file's [Main]
  std::string file;   // the file whose requests are compared
  std::vector<std::string> refusing;
  std::string giving;  // empty: none gives the file
  std::string login = ":";
};

class ServerListTest : public MirrorsTest, public testing::WithParamInterface<ServerListCase> {};

// Every server of the case holds every file; those of `refusing` refuse the connection. The file is
// asked of them in turn, then of `giving`, and of no other server.
TEST_P(ServerListTest, ServersAreAskedInOrder) {
  const ServerListCase& test = GetParam();
  PublishSite(test.core);
  for (const char* server_address : {"http://b2.test/", "http://m2.test/", "http://m3.test/",
                                     "http://c1.test/", "http://c2.test/", "ftp://ftp.test:2121/%2Fpatch/"}) {
    for (const char* name : {"core.ini", "plist.txt", "a.gpf", "b.gpf"}) {
      const std::string at_first = (name[0] == 'a' || name[0] == 'b' ? kFiles : kBase) + std::string(name);
      server.files[server_address + std::string(name)] = server.files[at_first];
    }
  }
  for (const std::string& url : test.refusing) server.failures[url] = {-1};
  RunWith(test.local);
  std::vector<std::string> asked;
  std::string login;
  for (size_t i = 0; i < server.requests.size(); ++i) {
    const std::string& url = server.requests[i];
    if (url.size() < test.file.size() ||
        url.compare(url.size() - test.file.size(), test.file.size(), test.file))
      continue;
    asked.push_back(url);
    login = server.users[i];
  }
  std::vector<std::string> expected = test.refusing;
  if (!test.giving.empty()) expected.push_back(test.giving);
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(login, test.login);
  EXPECT_EQ(End().first, !test.giving.empty());
}

const std::string kFirstA = std::string(kFiles) + "a.gpf";

INSTANTIATE_TEST_SUITE_P(
    Mirrors, ServerListTest,
    testing::Values(ServerListCase{"LocalMirrorsInTurn",
                                   "file_url2=http://m2.test/\nfile_url3=http://m3.test/\n",
                                   "",
                                   "a.gpf",
                                   {kFirstA, "http://m2.test/a.gpf"},
                                   "http://m3.test/a.gpf"},
                    ServerListCase{"UnsetNumbersAreSkipped",
                                   "file_url3=http://m3.test/\n",
                                   "",
                                   "a.gpf",
                                   {kFirstA},
                                   "http://m3.test/a.gpf"},
                    ServerListCase{"BaseMirrorGivesTheCoreFile",
                                   "base_url2=http://b2.test/\n",
                                   "",
                                   "core.ini",
                                   {std::string(kBase) + "core.ini"},
                                   "http://b2.test/core.ini"},
                    ServerListCase{"CoreListReplacesTheLocalOne",
                                   "file_url2=http://m2.test/\n",
                                   "file_url=http://c1.test/\nfile_url2=http://c2.test/\n",
                                   "a.gpf",
                                   {"http://c1.test/a.gpf"},
                                   "http://c2.test/a.gpf"},
                    ServerListCase{"CoreFileUrlAloneDropsTheLocalMirrors",
                                   "file_url2=http://m2.test/\n",
                                   "file_url=http://c1.test/\n",
                                   "a.gpf",
                                   {"http://c1.test/a.gpf"},
                                   ""},
                    ServerListCase{"CoreMirrorsFollowTheLocalFileUrl",
                                   "file_url2=http://m2.test/\n",
                                   "file_url2=http://c2.test/\n",
                                   "a.gpf",
                                   {kFirstA},
                                   "http://c2.test/a.gpf"},
                    ServerListCase{"FtpMirrorWithItsOwnLogin",
                                   "file_url2=ftp://bob:pw@ftp.test:2121/patch/\n",
                                   "",
                                   "a.gpf",
                                   {kFirstA},
                                   "ftp://ftp.test:2121/%2Fpatch/a.gpf",
                                   "bob:pw"}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeptPartCase {
  const char* name;
  std::string kept_from, failing, giving;
};

class KeptPartTest : public MirrorsTest, public testing::WithParamInterface<KeptPartCase> {};

// The bytes a download kept from one server are never continued from another, whose file may differ:
// the server that gives the file sends it whole.
TEST_P(KeptPartTest, IsNotContinuedFromAnotherServer) {
  PublishSite();
  // An answer that is retried keeps the part, unlike a final one.
  if (!GetParam().failing.empty()) server.failures[GetParam().failing + "a.gpf"] = {502};
  dir.Write("tmp0.gpf.part", "kept bytes");
  dir.Write("tmp0.gpf.part.info", GetParam().kept_from + "a.gpf\n100\n\"v\"\n");
  RunWith(std::string("file_url2=") + kMirror + "\n");
  ExpectBothApplied();
  for (size_t i = 0; i < server.requests.size(); ++i) {
    if (server.requests[i] == GetParam().giving + "a.gpf") EXPECT_EQ(server.resumes[i], 0u);
  }
  EXPECT_EQ(server.Count(GetParam().giving + "a.gpf"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Mirrors, KeptPartTest,
    testing::Values(KeptPartCase{"FromTheFirstServerWhichFails", kFiles, kFiles, kMirror},
                    KeptPartCase{"FromTheMirrorWhenTheFirstIsBack", kMirror, "", kFiles}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
