// Addresses of the files a run fetches: their scheme, their parts, and when a download of one is complete.
// Both transports read addresses through these, so they agree on every address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Transport.h"

namespace vorn {

enum class Scheme { kNone, kHttp, kHttps, kFtp };

// The scheme an address starts with ("ftp://", "HTTP://", ...: its letters in any case); kNone for any
// other text.
Scheme SchemeOf(std::string_view address);

// Whether an address is fetched over FTP. Transports take the scheme in any letter case; the local
// configuration's choice of protocol counts only the prefix in lower case.
enum class SchemeCase { kAny, kLowerOnly };
bool IsFtpAddress(std::string_view address, SchemeCase letter_case = SchemeCase::kAny);

// The parts of an "http://", "https://" or "ftp://" address.
struct Address {
  Scheme scheme = Scheme::kNone;
  std::string user, password;  // percent-decoded; empty when the address names none
  std::string host;
  uint16_t port = 0;  // the scheme's default port when the address names none
  std::string path;   // from the first "/" on, with the query, still percent-encoded; "/" when absent
};

// False when `url` is not such an address: another scheme, no host, or a port that is not 1 to 65535.
bool ParseAddress(std::string_view url, Address& address);

// "%2F" and the like become the bytes they stand for; a "%" without two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// The address a redirect's Location names, seen from the address that answered.
std::string ResolveLocation(const Address& base, const std::string& location);

// Why a transfer that ended cleanly did not bring the whole file; empty when it did. `stated` is the
// length of the body the server announced, -1 when it announced none; `head` is what it said before the
// body and `received` the bytes of the body that arrived. A transfer that did not end cleanly is never
// complete, whatever arrived.
std::string WhyIncomplete(int64_t stated, const TransferHead& head, uint64_t received);

}  // namespace vorn
