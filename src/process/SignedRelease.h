// The signed release a run with the operator's key holds to: the manifest, fetched and checked before
// anything else, and what it says each later download must be.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Signature.h"
#include "platform/Storage.h"
#include "process/Fetcher.h"
#include "process/Manifest.h"

namespace vorn {

// The name under which the manifest lists what a download of `source` fetches: the core file and the
// patch list (not `by_name`) relative to base_url, every other file relative to file_url, both as
// written. A full address is listed by its path after base_url or file_url when it starts with one of
// them (percent-encoding undone), else by the whole address, which no manifest of `vorn sign` lists: a
// file on another server cannot be covered, so it is refused.
std::string ListedName(const std::string& source, bool by_name, const std::string& base_url,
                       const std::string& file_url);

class TSignedRelease {
 public:
  enum class Verdict { kAccepted, kNotSigned, kOlder, kExpired };

  TSignedRelease(TPublicKey key, std::string kept_path, std::function<int64_t()> clock,
                 Storage& storage = Storage::System())
      : key_(std::move(key)), kept_path_(std::move(kept_path)), storage_(storage), clock_(std::move(clock)) {}

  // What the manifest's download must pass: a good signature by the key, over a manifest.
  FetchCheck ManifestCheck() const;
  // Judges the manifest downloaded: accepted when it is signed by the key, its version is not below the
  // one kept in the game folder and it has not expired. Nothing of a refused manifest is used.
  Verdict Accept(const std::string& text);
  // Keeps the accepted manifest's version in the game folder when it is above the one kept there
  // (FileWriteError when it cannot be).
  void Keep();
  // What the download of the file the manifest lists as `name` must be; nothing when it does not list it.
  std::optional<FetchCheck> CheckOf(const std::string& name) const;

  // The manifest accepted, or the one last refused as older or expired.
  const TManifest& Manifest() const { return manifest_; }
  uint64_t KeptVersion() const { return kept_version_; }

 private:
  const TPublicKey key_;
  const std::string kept_path_;
  Storage& storage_;  // of the kept version
  const std::function<int64_t()> clock_;
  TManifest manifest_;
  bool accepted_ = false;
  uint64_t kept_version_ = 0;
};

}  // namespace vorn
