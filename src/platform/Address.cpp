/*
 * Splits the addresses of downloads into parts, resolves redirect targets and judges whether a
 * transfer brought the whole file. One table of schemes serves recognition, default ports and the
 * rebuilding of addresses, so a new scheme is added there. ParseAddress decodes only user and
 * password and leaves the path encoded, and ResolveLocation builds on an address parsed that way.
 * The functions share no changing state.
 */
#include "platform/Address.h"

#include <cctype>

namespace vorn {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// Only text is lowered, so the prefix must already be in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower_prefix[i]) return false;
  }
  return true;
}

struct KnownScheme {
  Scheme scheme;
  std::string_view name;
  uint16_t default_port;
};
constexpr KnownScheme kKnownSchemes[] = {
    {Scheme::kHttp, "http", 80},
    {Scheme::kHttps, "https", 443},
    {Scheme::kFtp, "ftp", 21},
};

const KnownScheme* Find(Scheme scheme) {
  for (const KnownScheme& known : kKnownSchemes) {
    if (known.scheme == scheme) return &known;
  }
  return nullptr;
}

// "http", "https" or "ftp"; empty for kNone.
std::string_view SchemeName(Scheme scheme) {
  const KnownScheme* known = Find(scheme);
  return known ? known->name : std::string_view();
}

// Valid only for hex digits, which PercentDecode tests first: 'F' gives 102 - 97 + 10 = 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

Scheme SchemeOf(std::string_view address) {
  for (const KnownScheme& known : kKnownSchemes) {
    if (StartsWithNoCase(address, known.name) && address.substr(known.name.size()).starts_with(kSchemeEnd))
      return known.scheme;
  }
  return Scheme::kNone;
}

bool IsFtpAddress(std::string_view address, SchemeCase letter_case) {
  if (letter_case == SchemeCase::kLowerOnly) return address.starts_with("ftp://");
  return SchemeOf(address) == Scheme::kFtp;
}

// On failure the address may be partly filled, so callers must go by the result.
bool ParseAddress(std::string_view url, Address& address) {
  address = Address{};
  const KnownScheme* known = Find(SchemeOf(url));
  if (known == nullptr) return false;
  address.scheme = known->scheme;

  size_t authority_start = known->name.size() + kSchemeEnd.size();
  size_t path_start = url.find_first_of("/?", authority_start);
  std::string_view authority = url.substr(authority_start, path_start - authority_start);
  address.path = path_start == std::string_view::npos ? "" : url.substr(path_start);
  if (!address.path.starts_with('/')) address.path.insert(address.path.begin(), '/');

  // The last "@" divides, so a password may itself contain one.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    size_t colon = credentials.find(':');
    address.user = PercentDecode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) address.password = PercentDecode(credentials.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  size_t colon = authority.rfind(':');
  address.host = std::string(authority.substr(0, colon));
  address.port = known->default_port;
  // A colon with nothing after it keeps the default port.
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    std::string_view digits = authority.substr(colon + 1);
    // Five digits at most keep stoul within range; 99999 is then refused below.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    unsigned long port = std::stoul(std::string(digits));
    if (port == 0 || port > 65535) return false;
    address.port = static_cast<uint16_t>(port);
  }
  return !address.host.empty();
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string ResolveLocation(const Address& base, const std::string& location) {
  if (location.find(kSchemeEnd) != std::string::npos) return location;
  std::string scheme(SchemeName(base.scheme));
  if (location.starts_with("//")) return scheme + ":" + location;
  std::string origin = scheme + "://" + base.host + ":" + std::to_string(base.port);
  if (location.starts_with("/")) return origin + location;
  // The query goes first, since a "/" inside it would be taken for the end of the directory.
  std::string directory = base.path.substr(0, base.path.find('?'));
  return origin + directory.substr(0, directory.rfind('/') + 1) + location;
}

std::string WhyIncomplete(int64_t stated, const TransferHead& head, uint64_t received) {
  if (stated >= 0 && static_cast<uint64_t>(stated) != received) {
    return "the server announced " + std::to_string(stated) + " bytes but " + std::to_string(received) +
           " arrived";
  }
  // Covers resumed transfers: offset 100 plus 50 received against a total of 200 reports 150. A
  // total of 0 skips the test.
  if (head.total > 0 && head.offset + received != head.total) {
    return "the file has " + std::to_string(head.total) + " bytes but only " +
           std::to_string(head.offset + received) + " arrived";
  }
  return {};
}

}  // namespace vorn
