// Downloads checked against the signed manifest: a file is complete only when it has exactly the length
// and the SHA-512 digest the manifest lists, and a longer one is cut at that length.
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

const std::string kBody = "1 one.rgz\n2 two.rgz\n";

// A server of whole files by address, in pieces of 5 bytes, continuing any file at the offset asked for
// while the validator matches; 404 for an address it does not hold.
class SiteServer : public Transport {
 public:
  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress&) override {
    urls.push_back(request.url);
    auto file = files.find(request.url);
    if (file == files.end()) return {false, 404, "not found"};
    TransferHead head{0, state_length ? file->second.size() : 0, "v1"};
    if (request.resume_from > 0 && request.validator == "v1") head.offset = request.resume_from;
    if (request.on_start && !request.on_start(head)) return {false, 200, "refused"};
    for (size_t at = head.offset; at < file->second.size(); at += 5) {
      const std::string piece = file->second.substr(at, 5);
      if (!sink(piece.data(), piece.size())) return {false, 200, "sink"};
      delivered += piece.size();
    }
    return {true, head.offset > 0 ? 206 : 200, ""};
  }
  void Cancel() override {}

  std::map<std::string, std::string> files{{"http://h/plist.txt", kBody}};
  std::vector<std::string> urls;
  bool state_length = true;
  uint64_t delivered = 0;  // bytes the download took
};

FetchOutcome FetchChecked(SiteServer& server, FetchDestination destination) {
  destination.check.listed = TListedFile{kBody.size(), TSha512::Of(kBody)};
  TFetcher fetcher(
      server, [] { return false; }, [](uint64_t, uint64_t) {});
  TransferRequest request;
  request.url = "http://h/plist.txt";
  return fetcher.Fetch(request, destination);
}

struct CheckedCase {
  const char* name;
  std::string served;
  bool state_length;  // the server states the length before the body
  FetchResult result;
};

class CheckedFetch : public testing::TestWithParam<CheckedCase> {};

// Into memory and into a local file alike: only the listed file is handed on, in one request, nothing of
// another one is left on the disk, and no more than the listed length is taken.
TEST_P(CheckedFetch, HandsOnOnlyTheListedFile) {
  for (bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "local file" : "memory");
    SiteServer server;
    server.files["http://h/plist.txt"] = GetParam().served;
    server.state_length = GetParam().state_length;
    TempDir dir;
    std::string memory;
    FetchDestination destination{to_file ? dir.Path("tmp1.txt") : "", &memory};
    FetchOutcome outcome = FetchChecked(server, destination);
    EXPECT_EQ(outcome.result, GetParam().result);
    bool complete = GetParam().result == FetchResult::kComplete;
    if (to_file) {
      EXPECT_EQ(std::filesystem::exists(dir.Path("tmp1.txt")), complete);
      EXPECT_FALSE(std::filesystem::exists(TPartialDownload::PartName(dir.Path("tmp1.txt"))));
      if (complete) EXPECT_EQ(dir.Read("tmp1.txt"), kBody);
    } else {
      EXPECT_EQ(memory, complete ? kBody : "");
    }
    EXPECT_LE(server.delivered, kBody.size());
    EXPECT_EQ(server.urls, std::vector<std::string>{"http://h/plist.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedFetch,
    testing::Values(CheckedCase{"listed", kBody, true, FetchResult::kComplete},
                    CheckedCase{"tampered", "1 one.rgz\n2 evil.rgz\n", true, FetchResult::kNotSigned},
                    CheckedCase{"shorter", kBody.substr(0, 10), true, FetchResult::kNotSigned},
                    CheckedCase{"longer_stated", kBody + "3 three.rgz\n", true, FetchResult::kNotSigned},
                    CheckedCase{"longer_unstated", kBody + "3 three.rgz\n", false, FetchResult::kNotSigned},
                    CheckedCase{"another_file", "[Patch]\nPatchList=plist.txt\n", false,
                                FetchResult::kNotSigned}),
    [](const testing::TestParamInfo<CheckedCase>& info) { return info.param.name; });

// A file held in memory may be judged by its bytes as a whole: the manifest by its signature.
TEST(SignedFetchTest, MemoryFileIsJudgedByItsBytes) {
  for (bool good : {true, false}) {
    SiteServer server;
    std::string memory;
    FetchDestination destination{"", &memory};
    destination.check.accepts = [good](const std::string& bytes) { return bytes == kBody && good; };
    TFetcher fetcher(
        server, [] { return false; }, [](uint64_t, uint64_t) {});
    FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/plist.txt", "", ""}, destination);
    EXPECT_EQ(outcome.result, good ? FetchResult::kComplete : FetchResult::kNotSigned);
    EXPECT_EQ(memory, good ? kBody : "");
  }
}

// A download resumed from a part is checked as a whole: kept bytes that are not the server's spoil it.
TEST(SignedFetchTest, ResumedDownloadIsCheckedWithItsKeptBytes) {
  for (const std::string& kept : {kBody.substr(0, 8), std::string("EVIL5678")}) {
    SCOPED_TRACE(kept);
    TempDir dir;
    std::string target = dir.Path("tmp2.gpf");
    dir.Write("tmp2.gpf.part", kept);
    dir.Write("tmp2.gpf.part.info", "http://h/plist.txt\n" + std::to_string(kBody.size()) + "\nv1\n");
    SiteServer server;
    FetchOutcome outcome = FetchChecked(server, FetchDestination{target});
    bool genuine = kept == kBody.substr(0, 8);
    EXPECT_EQ(outcome.result, genuine ? FetchResult::kComplete : FetchResult::kNotSigned);
    EXPECT_EQ(std::filesystem::exists(target), genuine);
    if (genuine) EXPECT_EQ(dir.Read("tmp2.gpf"), kBody);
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
