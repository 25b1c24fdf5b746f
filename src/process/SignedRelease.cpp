#include "process/SignedRelease.h"

#include "platform/Address.h"
#include "process/KeptRelease.h"
#include "process/PatchRun.h"

namespace vorn {
std::string ListedName(const std::string& source, bool by_name, const std::string& base_url,
                       const std::string& file_url) {
  if (!by_name || !IsFullAddress(source)) return source;
  for (const std::string* folder : {&file_url, &base_url})
    if (!folder->empty() && source.size() > folder->size() && source.starts_with(*folder))
      return PercentDecode(std::string_view(source).substr(folder->size()));
  return source;
}

FetchCheck TSignedRelease::ManifestCheck() const {
  FetchCheck check;
  check.accepts = [this](const std::string& bytes) { return TManifest::Read(bytes, key_).has_value(); };
  return check;
}

TSignedRelease::Verdict TSignedRelease::Accept(const std::string& text) {
  std::optional<TManifest> manifest = TManifest::Read(text, key_);
  if (!manifest) return Verdict::kNotSigned;
  manifest_ = std::move(*manifest);
  kept_version_ = TKeptRelease(kept_path_, storage_).Read();
  if (manifest_.Version < kept_version_) return Verdict::kOlder;
  if (clock_() >= manifest_.Expires) return Verdict::kExpired;
  accepted_ = true;
  return Verdict::kAccepted;
}

void TSignedRelease::Keep() {
  if (accepted_ && manifest_.Version > kept_version_)
    TKeptRelease(kept_path_, storage_).Save(manifest_.Version);
}

std::optional<FetchCheck> TSignedRelease::CheckOf(const std::string& name) const {
  const TListedFile* listed = accepted_ ? manifest_.Find(name) : nullptr;
  if (!listed) return std::nullopt;
  FetchCheck check;
  check.listed = *listed;
  return check;
}

}  // namespace vorn
