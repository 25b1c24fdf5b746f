// The signed manifest: its text, its signature, the names it lists, and how a run judges it.
#include "process/Manifest.h"

#include <gtest/gtest.h>

#include "process/KeptRelease.h"
#include "process/SignedRelease.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

const TSecretKey& Key() {
  static const TSecretKey key = TSecretKey::Generate();
  return key;
}

TManifest Sample(uint64_t version = 7, int64_t expires = 1900000000) {
  TManifest manifest;
  manifest.Version = version;
  manifest.Expires = expires;
  manifest.Files["core.ini"] = TListedFile{27, TSha512::Of("core")};
  manifest.Files["data/new patch.gpf"] = TListedFile{1 << 20, TSha512::Of("patch")};
  return manifest;
}

TEST(Manifest, SignedTextReadsBackWithItsKeyOnly) {
  const std::string text = Sample().Sign(Key());
  std::optional<TManifest> read = TManifest::Read(text, Key().PublicKey());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Version, 7u);
  EXPECT_EQ(read->Expires, 1900000000);
  EXPECT_EQ(read->Files, Sample().Files);
  ASSERT_NE(read->Find("data/new patch.gpf"), nullptr);
  EXPECT_EQ(read->Find("data/new patch.gpf")->length, 1u << 20);
  EXPECT_EQ(read->Find("new patch.gpf"), nullptr);

  EXPECT_FALSE(TManifest::Read(text, TSecretKey::Generate().PublicKey()));
  std::string raised = text;
  raised.replace(raised.find("version 7"), 9, "version 8");
  EXPECT_FALSE(TManifest::Read(raised, Key().PublicKey())) << "the signature covers every byte before it";
  EXPECT_FALSE(TManifest::Read(Sample().Text(), Key().PublicKey())) << "no signature line";
}

// A manifest is all or nothing: any line it does not expect makes it none.
TEST(Manifest, MalformedBodiesAreNone) {
  const std::string digest(128, 'a');
  const std::string good = "vorn-manifest 1\nversion 3\nexpires 2027-01-03T00:00:00Z\n";
  ASSERT_TRUE(TManifest::Parse(good + "file 5 " + digest + " a.gpf\n"));
  for (const std::string& body : std::initializer_list<std::string>{
           "",
           "vorn-manifest 2\nversion 3\nexpires 2027-01-03T00:00:00Z\n",
           "vorn-manifest 1\nversion 3\n",
           "vorn-manifest 1\nexpires 2027-01-03T00:00:00Z\nversion 3\n",
           "vorn-manifest 1\nversion -3\nexpires 2027-01-03T00:00:00Z\n",
           "vorn-manifest 1\nversion 03\nexpires 2027-01-03T00:00:00Z\n",
           "vorn-manifest 1\nversion 99999999999999999999\nexpires 2027-01-03T00:00:00Z\n",
           "vorn-manifest 1\nversion 3\nexpires 2027-02-30T00:00:00Z\n",
           good + "file 5 " + digest + " a.gpf",  // no line end
           good + "file 5 " + digest + " \n",     // no name
           good + "file 5 " + digest.substr(1) + " a.gpf\n",
           good + "file x " + digest + " a.gpf\n",
           good + "file 5 " + digest + " a\rb\n",
           good + "file 5 " + digest + " a.gpf\nfile 6 " + digest + " a.gpf\n",  // listed twice
           good + "\n",
       })
    EXPECT_FALSE(TManifest::Parse(body)) << body;
}

TEST(Manifest, UtcTimesRoundTrip) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{951782400, "2000-02-29T00:00:00Z"},
                        Case{1798761599, "2026-12-31T23:59:59Z"}, Case{4102444800, "2100-01-01T00:00:00Z"}}) {
    EXPECT_EQ(FormatUtcTime(c.seconds), c.text);
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds);
  }
  for (const char* bad :
       {"2027-01-03", "2027-01-03T24:00:00Z", "2100-02-29T00:00:00Z", "2027-01-03T00:00:00+01"})
    EXPECT_FALSE(ParseUtcTime(bad)) << bad;
}

TEST(Manifest, NamesAreThoseThePatcherAsksFor) {
  struct Case {
    const char* source;
    bool by_name;
    const char* name;
  };
  const std::string base = "http://h/patch/", files = "https://h/data/";
  for (const Case& c : {
           Case{"core.ini", false, "core.ini"},
           Case{"0042.gpf", true, "0042.gpf"},
           Case{"http://h/patch/new%20patch.gpf", true, "new patch.gpf"},
           Case{"https://h/data/sub/a.rgz", true, "sub/a.rgz"},
           Case{"http://other/patch/a.gpf", true, "http://other/patch/a.gpf"},
           Case{"HTTP://h/patch/a.gpf", true, "HTTP://h/patch/a.gpf"},
       }) {
    EXPECT_EQ(ListedName(c.source, c.by_name, base, files), c.name) << c.source;
  }
}

// A run accepts a manifest signed by the key, not older than the one the game folder kept and not expired,
// and keeps its version; then it checks files by the names the manifest lists.
TEST(Manifest, RunAcceptsOnlyANewEnoughUnexpiredManifest) {
  struct Case {
    const char* name;
    uint64_t kept, version;
    int64_t now;
    TSignedRelease::Verdict verdict;
    uint64_t kept_after;
  };
  using V = TSignedRelease::Verdict;
  for (const Case& c :
       {Case{"first", 0, 3, 100, V::kAccepted, 3}, Case{"same", 3, 3, 100, V::kAccepted, 3},
        Case{"newer", 3, 4, 100, V::kAccepted, 4}, Case{"older", 4, 3, 100, V::kOlder, 4},
        Case{"expired", 3, 4, 1000, V::kExpired, 3}, Case{"at expiry", 3, 4, 999, V::kExpired, 3}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string kept_path = TKeptRelease::PathFor(dir.Path("vorn.ace"));
    if (c.kept) TKeptRelease(kept_path).Save(c.kept);
    TSignedRelease release(Key().PublicKey(), kept_path, [&c] { return c.now; });
    ASSERT_EQ(release.Accept(Sample(c.version, 999).Sign(Key())), c.verdict);
    release.Keep();
    EXPECT_EQ(TKeptRelease(kept_path).Read(), c.kept_after);
    EXPECT_EQ(release.CheckOf("core.ini").has_value(), c.verdict == V::kAccepted);
    EXPECT_FALSE(release.CheckOf("other.ini"));
  }
  TempDir dir;
  TSignedRelease release(TSecretKey::Generate().PublicKey(), dir.Path("r"), [] { return 0; });
  EXPECT_EQ(release.Accept(Sample().Sign(Key())), V::kNotSigned);
  EXPECT_FALSE(release.ManifestCheck().accepts(Sample().Sign(Key())));
}

}  // namespace
}  // namespace vorn
