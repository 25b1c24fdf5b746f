#include "process/Manifest.h"

#include <cstdio>
#include <memory>

#include "platform/File.h"

namespace vorn {
namespace {

constexpr std::string_view kHeader = "vorn-manifest 1";
constexpr std::string_view kSignatureTag = "vorn-ed25519-signature ";
constexpr size_t kDigestSize = 64;
// Lengths and versions of up to 19 digits always fit 63 bits.
constexpr size_t kMostDigits = 19;

std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (text.empty() || text.size() > kMostDigits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The text after `tag` and one space when `line` starts with them.
std::optional<std::string_view> After(std::string_view line, std::string_view tag) {
  if (line.size() <= tag.size() || line.substr(0, tag.size()) != tag || line[tag.size()] != ' ')
    return std::nullopt;
  return line.substr(tag.size() + 1);
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

std::string FormatUtcTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  // The inverse of DaysFromCivil.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
  char text[40];
  std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year), month,
                day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ".
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [text](size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned month_days[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<TListedFile> TListedFile::Of(const std::string& path) {
  std::unique_ptr<File> file = File::Open(path, FileMode::kRead);
  const int64_t length = file ? file->Size() : -1;
  file.reset();
  std::optional<std::string> digest = length >= 0 ? TSha512::OfFile(path) : std::nullopt;
  if (!digest) return std::nullopt;
  return TListedFile{static_cast<uint64_t>(length), *digest};
}

std::optional<std::pair<std::string_view, std::string_view>> TManifest::Split(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t line_start = text.rfind('\n');
  if (line_start == std::string_view::npos) return std::nullopt;
  std::string_view signature = text.substr(line_start + 1);
  if (signature.substr(0, kSignatureTag.size()) != kSignatureTag) return std::nullopt;
  return std::make_pair(text.substr(0, line_start + 1), signature);
}

std::optional<TManifest> TManifest::Read(std::string_view text, const TPublicKey& key) {
  if (text.size() > kManifestLimit) return std::nullopt;
  auto parts = Split(text);
  if (!parts || !key.Verifies(TSha512::Of(std::string(parts->first)), std::string(parts->second)))
    return std::nullopt;
  return Parse(parts->first);
}

std::optional<TManifest> TManifest::Parse(std::string_view body) {
  if (body.size() > kManifestLimit || body.empty() || body.back() != '\n') return std::nullopt;
  TManifest manifest;
  size_t number = 0;
  bool has_version = false, has_expiry = false;
  for (size_t start = 0; start < body.size(); ++number) {
    const size_t end = body.find('\n', start);
    const std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (number == 0) {
      if (line != kHeader) return std::nullopt;
    } else if (number == 1) {
      std::optional<std::string_view> text = After(line, "version");
      std::optional<uint64_t> version = text ? ParseNumber(*text) : std::nullopt;
      if (!version) return std::nullopt;
      manifest.Version = *version;
      has_version = true;
    } else if (number == 2) {
      std::optional<std::string_view> text = After(line, "expires");
      std::optional<int64_t> expires = text ? ParseUtcTime(*text) : std::nullopt;
      if (!expires) return std::nullopt;
      manifest.Expires = *expires;
      has_expiry = true;
    } else {
      // "file LENGTH DIGEST NAME"
      std::optional<std::string_view> rest = After(line, "file");
      const size_t length_end = rest ? rest->find(' ') : std::string_view::npos;
      if (length_end == std::string_view::npos) return std::nullopt;
      std::optional<uint64_t> length = ParseNumber(rest->substr(0, length_end));
      rest->remove_prefix(length_end + 1);
      std::optional<std::string> digest = rest->size() > 2 * kDigestSize && (*rest)[2 * kDigestSize] == ' '
                                              ? FromHex(rest->substr(0, 2 * kDigestSize), kDigestSize)
                                              : std::nullopt;
      if (!length || !digest) return std::nullopt;
      const std::string_view name = rest->substr(2 * kDigestSize + 1);
      for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      // A name listed twice would leave it open which entry holds.
      if (name.empty() || !manifest.Files.emplace(std::string(name), TListedFile{*length, *digest}).second)
        return std::nullopt;
    }
  }
  if (!has_version || !has_expiry) return std::nullopt;
  return manifest;
}

std::string TManifest::Text() const {
  std::string text = std::string(kHeader) + "\nversion " + std::to_string(Version) + "\nexpires " +
                     FormatUtcTime(Expires) + "\n";
  for (const auto& [name, file] : Files)
    text += "file " + std::to_string(file.length) + " " + Hex(file.sha512) + " " + name + "\n";
  return text;
}

std::string TManifest::Sign(const TSecretKey& key) const {
  const std::string body = Text();
  return body + key.Sign(TSha512::Of(body));
}

const TListedFile* TManifest::Find(const std::string& name) const {
  auto found = Files.find(name);
  return found == Files.end() ? nullptr : &found->second;
}

}  // namespace vorn
