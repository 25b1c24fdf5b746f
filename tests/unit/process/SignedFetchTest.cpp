// Downloads with the operator's key: a file is complete only when the signature at its address + ".sig"
// verifies over all of its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/Signature.h"
#include "process/Fetcher.h"
#include "process/PartialDownload.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

const TSecretKey& Key() {
  static const TSecretKey key = TSecretKey::Generate();
  return key;
}

// A server of whole files by address, continuing any file at the offset asked for while the validator
// matches; 404 for an address it does not hold.
class SiteServer : public Transport {
 public:
  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress&) override {
    urls.push_back(request.url);
    auto file = files.find(request.url);
    if (file == files.end()) return {false, 404, "not found"};
    TransferHead head{0, file->second.size(), "v1"};
    if (request.resume_from > 0 && request.validator == "v1") head.offset = request.resume_from;
    if (request.on_start && !request.on_start(head)) return {false, 200, "refused"};
    std::string rest = file->second.substr(head.offset);
    if (!sink(rest.data(), rest.size())) return {false, 200, "sink"};
    return {true, head.offset > 0 ? 206 : 200, ""};
  }
  void Cancel() override {}

  void Publish(const std::string& url, const std::string& body) {
    files[url] = body;
    files[url + ".sig"] = Key().Sign(TSha512::Of(body));
  }

  std::map<std::string, std::string> files;
  std::vector<std::string> urls;
};

FetchOutcome FetchWithKey(SiteServer& server, const FetchDestination& destination) {
  const TPublicKey key = Key().PublicKey();
  TFetcher fetcher(
      server, [] { return false; }, [](uint64_t, uint64_t) {}, nullptr, &key);
  TransferRequest request;
  request.url = "http://h/plist.txt";
  return fetcher.Fetch(request, destination);
}

struct SignedCase {
  const char* name;
  void (*serve)(SiteServer& server);
  FetchResult result;
};

class SignedFetch : public testing::TestWithParam<SignedCase> {};

// Into memory and into a local file alike: only a verified file is handed on, and nothing of another one
// is left on the disk.
TEST_P(SignedFetch, HandsOnOnlyAVerifiedFile) {
  const std::string body = "1 one.rgz\n2 two.rgz\n";
  for (bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "local file" : "memory");
    SiteServer server;
    server.Publish("http://h/plist.txt", body);
    GetParam().serve(server);
    TempDir dir;
    std::string memory;
    FetchDestination destination{to_file ? dir.Path("tmp1.txt") : "", &memory};
    FetchOutcome outcome = FetchWithKey(server, destination);
    EXPECT_EQ(outcome.result, GetParam().result);
    bool complete = GetParam().result == FetchResult::kComplete;
    if (to_file) {
      EXPECT_EQ(std::filesystem::exists(dir.Path("tmp1.txt")), complete);
      EXPECT_FALSE(std::filesystem::exists(TPartialDownload::PartName(dir.Path("tmp1.txt"))));
      if (complete) EXPECT_EQ(dir.Read("tmp1.txt"), body);
    } else {
      EXPECT_EQ(memory, complete ? body : "");
    }
    EXPECT_EQ(server.urls, (std::vector<std::string>{"http://h/plist.txt", "http://h/plist.txt.sig"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedFetch,
    testing::Values(
        SignedCase{"good", [](SiteServer&) {}, FetchResult::kComplete},
        SignedCase{"missing_signature", [](SiteServer& s) { s.files.erase("http://h/plist.txt.sig"); },
                   FetchResult::kNotSigned},
        SignedCase{"tampered_file",
                   [](SiteServer& s) { s.files["http://h/plist.txt"] = "1 one.rgz\n2 evil.rgz\n"; },
                   FetchResult::kNotSigned},
        SignedCase{
            "signature_of_another_file",
            [](SiteServer& s) { s.files["http://h/plist.txt.sig"] = Key().Sign(TSha512::Of("other")); },
            FetchResult::kNotSigned},
        SignedCase{"signature_of_another_key",
                   [](SiteServer& s) {
                     s.files["http://h/plist.txt.sig"] =
                         TSecretKey::Generate().Sign(TSha512::Of(s.files["http://h/plist.txt"]));
                   },
                   FetchResult::kNotSigned}),
    [](const testing::TestParamInfo<SignedCase>& info) { return info.param.name; });

// A download resumed from a part is checked as a whole: kept bytes that are not the server's spoil it.
TEST(SignedFetchTest, ResumedDownloadIsCheckedWithItsKeptBytes) {
  const std::string body = "0123456789abcdefghij";
  for (const std::string& kept : {body.substr(0, 8), std::string("EVIL5678")}) {
    SCOPED_TRACE(kept);
    TempDir dir;
    std::string target = dir.Path("tmp2.gpf");
    dir.Write("tmp2.gpf.part", kept);
    dir.Write("tmp2.gpf.part.info", "http://h/plist.txt\n20\nv1\n");
    SiteServer server;
    server.Publish("http://h/plist.txt", body);
    FetchOutcome outcome = FetchWithKey(server, FetchDestination{target});
    bool genuine = kept == body.substr(0, 8);
    EXPECT_EQ(outcome.result, genuine ? FetchResult::kComplete : FetchResult::kNotSigned);
    EXPECT_EQ(std::filesystem::exists(target), genuine);
    if (genuine) EXPECT_EQ(dir.Read("tmp2.gpf"), body);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp2.gpf.part")));
  }
}

// The digest taken while writing covers every byte of the part, kept ones included; the bytes that
// arrived are not read back (spoiling them on the disk afterwards changes nothing).
TEST(SignedFetchTest, DigestWhileWritingCoversTheWholePart) {
  const std::string body = "0123456789abcdefghij";
  struct Case {
    const char* name;
    std::string kept;
    uint64_t offset;  // where the server's answer continues
  };
  for (const Case& c :
       {Case{"fresh", "", 0}, Case{"resumed", body.substr(0, 8), 8}, Case{"started over", "EVIL5678", 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.Path("tmp5.gpf");
    if (!c.kept.empty()) {
      dir.Write("tmp5.gpf.part", c.kept);
      dir.Write("tmp5.gpf.part.info", "http://h/f\n20\nv1\n");
    }
    TPartialDownload partial(target, "http://h/f");
    TransferRequest request;
    std::string error;
    ASSERT_TRUE(partial.Prepare(request, error));
    EXPECT_EQ(request.resume_from, c.kept.size());
    partial.DigestWhileWriting();
    ASSERT_TRUE(partial.Begin(TransferHead{c.offset, body.size(), "v1"}));
    const std::string rest = body.substr(c.offset);
    ASSERT_TRUE(partial.Write(rest.data(), 4));
    ASSERT_TRUE(partial.Write(rest.data() + 4, rest.size() - 4));
    std::fstream(TPartialDownload::PartName(target), std::ios::in | std::ios::out | std::ios::binary)
            .seekp(static_cast<std::streamoff>(body.size() - 2))
        << "XX";
    EXPECT_EQ(partial.Digest(), TSha512::Of(body));
  }
}

}  // namespace
}  // namespace vorn
