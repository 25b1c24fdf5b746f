#include "platform/Address.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Address, SchemeInAnyLetterCase) {
  struct Case {
    const char* address;
    Scheme scheme;
    bool ftp_in_lower_case;  // what the local configuration's choice of protocol counts as FTP
  };
  for (const Case& c : {
           Case{"http://h.test/a.gpf", Scheme::kHttp, false},
           Case{"HTTP://h.test/", Scheme::kHttp, false},
           Case{"hTTps://h.test/", Scheme::kHttps, false},
           Case{"https://", Scheme::kHttps, false},
           Case{"ftp://h.test/", Scheme::kFtp, true},
           Case{"FTP://h.test/", Scheme::kFtp, false},
           Case{"Ftp://h.test/", Scheme::kFtp, false},
           Case{"ftp:/h.test/", Scheme::kNone, false},
           Case{"ftp:h.test", Scheme::kNone, false},
           Case{"ftps://h.test/", Scheme::kNone, false},
           Case{"sftp://h.test/", Scheme::kNone, false},
           Case{" ftp://h.test/", Scheme::kNone, false},
           Case{"file:///a", Scheme::kNone, false},
           Case{"ftp", Scheme::kNone, false},
           Case{"", Scheme::kNone, false},
       }) {
    EXPECT_EQ(SchemeOf(c.address), c.scheme) << c.address;
    EXPECT_EQ(IsFtpAddress(c.address), c.scheme == Scheme::kFtp) << c.address;
    EXPECT_EQ(IsFtpAddress(c.address, SchemeCase::kLowerOnly), c.ftp_in_lower_case) << c.address;
  }
}

TEST(Address, SplitsIntoItsParts) {
  struct Case {
    const char* url;
    Scheme scheme;
    const char *user, *password, *host;
    uint16_t port;
    const char* path;
  };
  for (const Case& c : {
           Case{"http://h.test/a/b.gpf", Scheme::kHttp, "", "", "h.test", 80, "/a/b.gpf"},
           Case{"HTTPS://Files.Test", Scheme::kHttps, "", "", "Files.Test", 443, "/"},
           Case{"https://h.test?v=1", Scheme::kHttps, "", "", "h.test", 443, "/?v=1"},
           Case{"http://h.test:8080/a%20b.gpf?x=%2F", Scheme::kHttp, "", "", "h.test", 8080,
                "/a%20b.gpf?x=%2F"},
           Case{"http://h.test:/a", Scheme::kHttp, "", "", "h.test", 80, "/a"},
           Case{"http://h.test:65535/", Scheme::kHttp, "", "", "h.test", 65535, "/"},
           Case{"http://h.test/a://b", Scheme::kHttp, "", "", "h.test", 80, "/a://b"},
           Case{"ftp://h.test/", Scheme::kFtp, "", "", "h.test", 21, "/"},
           // The login is decoded; the path stays as the server must receive it.
           Case{"FTP://bob:p%40ss@ftp.test:2121/%2Fpatch/a%20b.gpf", Scheme::kFtp, "bob", "p@ss", "ftp.test",
                2121, "/%2Fpatch/a%20b.gpf"},
           Case{"ftp://bob@h.test/x", Scheme::kFtp, "bob", "", "h.test", 21, "/x"},
           Case{"ftp://bob:@h.test/x", Scheme::kFtp, "bob", "", "h.test", 21, "/x"},
           Case{"ftp://u:p:q@h.test/", Scheme::kFtp, "u", "p:q", "h.test", 21, "/"},
           // The last "@" ends the login.
           Case{"ftp://a@b@h.test/", Scheme::kFtp, "a@b", "", "h.test", 21, "/"},
       }) {
    Address address;
    ASSERT_TRUE(ParseAddress(c.url, address)) << c.url;
    EXPECT_EQ(address.scheme, c.scheme) << c.url;
    EXPECT_EQ(address.user, c.user) << c.url;
    EXPECT_EQ(address.password, c.password) << c.url;
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(address.path, c.path) << c.url;
  }
}

TEST(Address, RefusesWhatNamesNoServer) {
  for (const char* url : {"", "h.test/a.gpf", "gopher://h.test/", "ftps://h.test/", "http:/h.test/",
                          "http:///a.gpf", "ftp://bob:pw@/a", "http://h.test:0/", "http://h.test:65536/",
                          "http://h.test:123456/", "http://h.test:8x/", "http://h.test:-1/", "http://:80/"}) {
    Address address;
    EXPECT_FALSE(ParseAddress(url, address)) << url;
  }
}

TEST(Address, PercentDecodesOnlyWholeEscapes) {
  struct Case {
    const char *text, *decoded;
  };
  for (const Case& c : {
           Case{"a%20b", "a b"},
           Case{"%2f%2F", "//"},
           Case{"%e2%82%AC", "\xe2\x82\xac"},
           Case{"%41", "A"},
           Case{"100%", "100%"},
           Case{"%4", "%4"},
           Case{"%zz%41", "%zzA"},
           Case{"%%41", "%A"},
           Case{"", ""},
       }) {
    EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
  }
}

TEST(Address, RedirectsResolveAgainstTheAnsweringAddress) {
  Address base;
  ASSERT_TRUE(ParseAddress("HTTP://h.test:8080/dir/file.gpf?from=/x/y", base));
  struct Case {
    const char *location, *resolved;
  };
  for (const Case& c : {
           Case{"https://other.test/x.gpf", "https://other.test/x.gpf"},
           Case{"//cdn.test/x.gpf", "http://cdn.test/x.gpf"},
           Case{"/root.gpf", "http://h.test:8080/root.gpf"},
           Case{"next.gpf", "http://h.test:8080/dir/next.gpf"},
           Case{"sub/next.gpf?v=2", "http://h.test:8080/dir/sub/next.gpf?v=2"},
       }) {
    EXPECT_EQ(ResolveLocation(base, c.location), c.resolved) << c.location;
  }
}

TEST(Address, DownloadIsCompleteOnlyWithEveryByteTheServerNamed) {
  struct Case {
    const char* name;
    int64_t stated;  // the body's announced length; -1 for none
    TransferHead head;
    uint64_t received;
    const char* why;  // empty when complete
  };
  auto head = [](uint64_t offset, uint64_t total) {
    TransferHead h;
    h.offset = offset, h.total = total;
    return h;
  };
  for (const Case& c : {
           Case{"every stated byte", 1000, head(0, 1000), 1000, ""},
           Case{"no length stated", -1, head(0, 0), 5000, ""},
           Case{"an empty file", 0, head(0, 0), 0, ""},
           Case{"the rest after a resume", 400, head(600, 1000), 400, ""},
           Case{"the rest without a body length", -1, head(600, 1000), 400, ""},
           Case{"cut short", 1000, head(0, 1000), 999, "the server announced 1000 bytes but 999 arrived"},
           Case{"more than announced", 0, head(0, 0), 3, "the server announced 0 bytes but 3 arrived"},
           Case{"cut short without a body length", -1, head(600, 1000), 300,
                "the file has 1000 bytes but only 900 arrived"},
           Case{"a body shorter than the file's rest", 400, head(600, 1200), 400,
                "the file has 1200 bytes but only 1000 arrived"},
       }) {
    EXPECT_EQ(WhyIncomplete(c.stated, c.head, c.received), c.why) << c.name;
  }
}

}  // namespace
}  // namespace vorn
