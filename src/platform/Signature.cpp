/*
 * Makes and checks Ed25519 signatures with libgcrypt, and computes the SHA-512 digests they cover.
 * A signer passes a digest from TSha512 to TSecretKey::Sign and gets a text line; a checker gives
 * the same digest and that line to TPublicKey::Verifies. Key and signature text goes through
 * ParseLine and FromHex, which enforce the tag and exact length, so the code behind them can count
 * on 32-byte keys and 64-byte signatures. Malformed text gives nothing or false, while a library
 * that cannot start, make a key or sign throws.
 */
#include "platform/Signature.h"

#include <gcrypt.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/File.h"

namespace vorn {
namespace {

constexpr size_t kKeySize = 32, kSignatureSize = 64, kDigestSize = 64;
constexpr const char* kSecretTag = "vorn-ed25519-secret-key";
constexpr const char* kPublicTag = "vorn-ed25519-public-key";
constexpr const char* kSignatureTag = "vorn-ed25519-signature";

// Each path into the library calls this first; call_once makes concurrent first calls wait for one
// setup. A throw leaves the flag unset, so the next call tries again.
void InitializeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("the signature library does not start");
    // Keys live in ordinary memory: the secret key is read from a plain file anyway.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// The bytes of the value after `token` in `list`, left-padded with zeros to `size`; empty when missing or
// longer.
std::string TokenBytes(gcry_sexp_t list, const char* token, size_t size) {
  Sexp found(gcry_sexp_find_token(list, token, 0));
  size_t length = 0;
  const char* data = found ? gcry_sexp_nth_data(found.get(), 1, &length) : nullptr;
  if (!data || length > size) return {};
  return std::string(size - length, '\0') + std::string(data, length);
}

// The `size` bytes of a line "<tag> <hex>"; trailing white space (a line end of any system) is allowed.
std::optional<std::string> ParseLine(const std::string& text, const std::string& tag, size_t size) {
  // For text of blanks only, npos + 1 wraps to 0, so the line becomes empty and fails the length
  // test.
  std::string line = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
  // A public key line must have 23 + 1 + 64 = 88 characters. Testing the length first also keeps
  // line[tag.size()] within the string.
  if (line.size() != tag.size() + 1 + 2 * size || line.compare(0, tag.size(), tag) != 0 ||
      line[tag.size()] != ' ')
    return std::nullopt;
  return FromHex(std::string_view(line).substr(tag.size() + 1), size);
}

// Signing and checking both build their message here, so they agree on its form. The digest is the
// message itself; sha512 names the hash Ed25519 uses inside, so the digest is hashed again.
Sexp DigestData(const std::string& digest) {
  gcry_sexp_t data = nullptr;
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                  static_cast<int>(digest.size()), digest.data());
  return Sexp(data);
}

// Reads 32 bytes of key and 64 of signature whatever the strings' lengths, so callers must pass
// exact sizes. The signature's first half is r and its second s, as Sign writes them.
bool VerifySignature(const std::string& public_key, const std::string& digest, const std::string& signature) {
  InitializeLibrary();
  gcry_sexp_t key = nullptr, value = nullptr;
  gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                  static_cast<int>(kKeySize), public_key.data());
  gcry_sexp_build(&value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", static_cast<int>(kKeySize),
                  signature.data(), static_cast<int>(kKeySize), signature.data() + kKeySize);
  Sexp key_holder(key), value_holder(value), data = DigestData(digest);
  return key && value && data && gcry_pk_verify(value, data.get(), key) == 0;
}

}  // namespace

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

std::optional<std::string> FromHex(std::string_view text, size_t size) {
  if (text.size() != 2 * size) return std::nullopt;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f" the digits are 4 and 15, giving 4 << 4 | 15 = 79.
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

TSha512::TSha512() {
  InitializeLibrary();
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, GCRY_MD_SHA512, 0) != 0) throw std::runtime_error("SHA-512 is not available");
  handle_ = handle;
}

TSha512::~TSha512() {
  gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void TSha512::Update(const void* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

std::string TSha512::Digest() {
  // The first read finalizes the hash, so all data must be fed before it. The result lies in the
  // handle's memory and is copied out.
  const unsigned char* digest = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA512);
  return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

std::string TSha512::Of(const std::string& bytes) {
  TSha512 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Digest();
}

std::optional<std::string> TSha512::OfFile(const std::string& path) {
  std::unique_ptr<File> file = File::Open(path, FileMode::kRead);
  if (!file) return std::nullopt;
  TSha512 sha;
  // Reads of up to 1 MiB keep memory use constant. Only a count of 0 ends the loop normally, so a
  // short read just continues it, and an error discards the partial digest.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    int64_t count = file->Read(buffer.data(), buffer.size());
    if (count < 0) return std::nullopt;
    if (count == 0) return sha.Digest();
    sha.Update(buffer.data(), static_cast<size_t>(count));
  }
}

std::optional<TPublicKey> TPublicKey::FromText(const std::string& text) {
  std::optional<std::string> key = ParseLine(text, kPublicTag, kKeySize);
  if (!key) return std::nullopt;
  return TPublicKey(*key);
}

std::string TPublicKey::Text() const {
  return std::string(kPublicTag) + " " + Hex(key_) + "\n";
}

bool TPublicKey::Verifies(const std::string& digest, const std::string& signature_text) const {
  std::optional<std::string> signature = ParseLine(signature_text, kSignatureTag, kSignatureSize);
  return signature && VerifySignature(key_, digest, *signature);
}

TSecretKey TSecretKey::Generate() {
  InitializeLibrary();
  gcry_sexp_t parameters = nullptr, pair = nullptr;
  gcry_sexp_build(&parameters, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  Sexp parameters_holder(parameters);
  if (!parameters || gcry_pk_genkey(&pair, parameters) != 0) throw std::runtime_error("cannot make a key");
  Sexp pair_holder(pair);
  // The generated pair holds a public and a private list. The private one carries both `d` and
  // `q`, so both halves are taken from it.
  Sexp secret(gcry_sexp_find_token(pair, "private-key", 0));
  std::string seed = secret ? TokenBytes(secret.get(), "d", kKeySize) : "";
  std::string public_key = secret ? TokenBytes(secret.get(), "q", kKeySize) : "";
  if (seed.empty() || public_key.empty()) throw std::runtime_error("cannot make a key");
  return TSecretKey(seed, public_key);
}

std::optional<TSecretKey> TSecretKey::FromText(const std::string& text) {
  std::optional<std::string> bytes = ParseLine(text, kSecretTag, 2 * kKeySize);
  if (!bytes) return std::nullopt;
  TSecretKey key(bytes->substr(0, kKeySize), bytes->substr(kKeySize));
  // Signs a probe with the seed and checks it against the stored public half, which rejects halves
  // of different keys. The text's digest serves merely as a message to sign.
  std::string probe = TSha512::Of(text);
  if (!key.PublicKey().Verifies(probe, key.Sign(probe))) return std::nullopt;
  return key;
}

// Seed first, public half second: FromText splits the 64 bytes at 32 in the same order.
std::string TSecretKey::Text() const {
  return std::string(kSecretTag) + " " + Hex(seed_ + public_) + "\n";
}

std::string TSecretKey::Sign(const std::string& digest) const {
  InitializeLibrary();
  gcry_sexp_t key = nullptr, signature = nullptr;
  gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                  static_cast<int>(kKeySize), public_.data(), static_cast<int>(kKeySize), seed_.data());
  Sexp key_holder(key), data = DigestData(digest);
  if (!key || !data || gcry_pk_sign(&signature, data.get(), key) != 0)
    throw std::runtime_error("cannot sign");
  Sexp signature_holder(signature);
  // Both values are padded to 32 bytes, so the joined signature can be split again at byte 32.
  std::string r = TokenBytes(signature, "r", kKeySize), s = TokenBytes(signature, "s", kKeySize);
  if (r.empty() || s.empty()) throw std::runtime_error("cannot sign");
  return std::string(kSignatureTag) + " " + Hex(r + s) + "\n";
}

}  // namespace vorn
