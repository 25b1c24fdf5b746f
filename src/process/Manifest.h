// The signed manifest of a site: one text file, made by `vorn sign`, that binds every file of the site to
// its exact length and SHA-512 digest, carries a version that only grows and the time it runs out, and is
// signed as a whole by the operator's key. A patcher holding the key fetches it before anything else and
// uses no file it does not list, so a signed file cannot be served under another name, an older signed
// site not in place of a newer one, and a frozen one not for longer than its expiry.
//
//   vorn-manifest 1
//   version 12
//   expires 2027-04-03T11:22:33Z
//   file 4711 <SHA-512, 128 hexadecimal digits> core.ini
//   file 1048576 <...> data/0001.gpf
//   vorn-ed25519-signature <128 hexadecimal digits>
//
// Lines end with LF. A file's name is the rest of its line, as the patcher asks for it: the core file's
// and the patch list's names relative to base_url, every other file's relative to file_url. The signature
// line comes last and covers every byte before it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Signature.h"

namespace vorn {

// The name of the manifest, beside the core file at base_url.
inline constexpr const char* kManifestName = "vorn.manifest";
// The most bytes a manifest may have: about 100000 files of ordinary names.
constexpr size_t kManifestLimit = 16 << 20;

struct TListedFile {
  uint64_t length = 0;
  std::string sha512;  // the 64-byte digest

  // The length and digest of the file at `path`; nothing when it cannot be read.
  static std::optional<TListedFile> Of(const std::string& path);

  bool operator==(const TListedFile&) const = default;
};

class TManifest {
 public:
  uint64_t Version = 0;
  int64_t Expires = 0;  // seconds since 1970-01-01 UTC
  std::map<std::string, TListedFile> Files;

  // The manifest of a signed text whose signature verifies with `key`; nothing otherwise, or when the
  // text is not a manifest.
  static std::optional<TManifest> Read(std::string_view text, const TPublicKey& key);
  // The manifest of the text before the signature line (no signature checked); nothing when it is not one.
  static std::optional<TManifest> Parse(std::string_view body);
  // Splits a signed text into its body and its signature line; nothing without a signature line.
  static std::optional<std::pair<std::string_view, std::string_view>> Split(std::string_view text);

  // The body's text, which Parse reads back; Sign appends the signature line.
  std::string Text() const;
  std::string Sign(const TSecretKey& key) const;

  const TListedFile* Find(const std::string& name) const;
};

// Times in the manifest: "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string FormatUtcTime(int64_t seconds);
std::optional<int64_t> ParseUtcTime(std::string_view text);

}  // namespace vorn
