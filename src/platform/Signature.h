// Ed25519 signatures of whole files, made by the operator and checked by the patcher. A signature covers
// the SHA-512 digest of the file's bytes, so a file of any size is signed and checked without holding it in
// memory. Keys and signatures are one line of text each: a tag naming what the line is, and hexadecimal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Bytes as lower-case hexadecimal, and back: exactly `size` bytes, digits of either case.
std::string Hex(const std::string& bytes);
std::optional<std::string> FromHex(std::string_view text, size_t size);

// The SHA-512 digest of bytes fed in pieces.
class TSha512 {
 public:
  TSha512();
  ~TSha512();
  TSha512(const TSha512&) = delete;
  TSha512& operator=(const TSha512&) = delete;

  void Update(const void* data, size_t size);
  // The 64-byte digest of everything fed so far.
  std::string Digest();

  static std::string Of(const std::string& bytes);
  // The digest of a whole file; nothing when it cannot be read.
  static std::optional<std::string> OfFile(const std::string& path);

 private:
  void* handle_;
};

class TPublicKey {
 public:
  // The key in a public key file's text; nothing when the text holds no public key.
  static std::optional<TPublicKey> FromText(const std::string& text);
  std::string Text() const;  // one line, ending with a newline
  // True when `signature_text` (a signature file's text) is a signature of `digest` by this key.
  bool Verifies(const std::string& digest, const std::string& signature_text) const;

 private:
  explicit TPublicKey(std::string key) : key_(std::move(key)) {}
  friend class TSecretKey;
  std::string key_;  // 32 bytes
};

class TSecretKey {
 public:
  static TSecretKey Generate();
  // The key in a secret key file's text; nothing when the text holds no key, or a key whose halves do not
  // belong together (a damaged file would otherwise sign what nothing verifies).
  static std::optional<TSecretKey> FromText(const std::string& text);
  std::string Text() const;  // one line, ending with a newline
  TPublicKey PublicKey() const { return TPublicKey(public_); }
  // The signature file's text for a file whose digest is `digest`.
  std::string Sign(const std::string& digest) const;

 private:
  TSecretKey(std::string seed, std::string public_key)
      : seed_(std::move(seed)), public_(std::move(public_key)) {}
  std::string seed_;    // 32 bytes
  std::string public_;  // 32 bytes
};

}  // namespace vorn
