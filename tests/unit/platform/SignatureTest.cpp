#include "platform/Signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/TempDir.h"

namespace vorn {
namespace {

// One operator key and one stranger's, made once: key generation gathers entropy.
const TSecretKey& OperatorKey() {
  static const TSecretKey key = TSecretKey::Generate();
  return key;
}
const TSecretKey& OtherKey() {
  static const TSecretKey key = TSecretKey::Generate();
  return key;
}

std::string FlipByte(std::string text, size_t index) {
  text[index] ^= 0x01;
  return text;
}

// What reaches the patcher: a file, its signature, the key it carries.
struct Delivery {
  std::string file;
  std::string signature;
  std::string public_key;
};

struct VerifyCase {
  const char* name;
  std::function<void(Delivery&)> damage;
  bool verifies;
};

class SignatureCheck : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(SignatureCheck, AcceptsOnlyTheOperatorsSignatureOfTheExactBytes) {
  const std::string file = "patch bytes\r\n" + std::string(1000, '\x7f');
  Delivery delivery{file, OperatorKey().Sign(TSha512::Of(file)), OperatorKey().PublicKey().Text()};
  GetParam().damage(delivery);
  std::optional<TPublicKey> key = TPublicKey::FromText(delivery.public_key);
  bool verifies = key && key->Verifies(TSha512::Of(delivery.file), delivery.signature);
  EXPECT_EQ(verifies, GetParam().verifies);
}

// Byte 30 of a signature text lies in its hexadecimal part ("vorn-ed25519-signature " is 23 long).
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureCheck,
    ::testing::Values(
        VerifyCase{"good", [](Delivery&) {}, true},
        VerifyCase{"good_with_windows_line_end",
                   [](Delivery& d) { d.signature.insert(d.signature.size() - 1, "\r"); }, true},
        VerifyCase{"flipped_byte_in_file", [](Delivery& d) { d.file = FlipByte(d.file, 500); }, false},
        VerifyCase{"byte_added_to_file", [](Delivery& d) { d.file += '\0'; }, false},
        VerifyCase{"flipped_byte_in_signature", [](Delivery& d) { d.signature = FlipByte(d.signature, 30); },
                   false},
        VerifyCase{"flipped_last_signature_digit",
                   [](Delivery& d) { d.signature = FlipByte(d.signature, d.signature.size() - 2); }, false},
        VerifyCase{"truncated_signature", [](Delivery& d) { d.signature.resize(d.signature.size() - 3); },
                   false},
        VerifyCase{"empty_signature", [](Delivery& d) { d.signature.clear(); }, false},
        VerifyCase{"signature_of_other_key",
                   [](Delivery& d) { d.signature = OtherKey().Sign(TSha512::Of(d.file)); }, false},
        VerifyCase{"public_key_of_other_key",
                   [](Delivery& d) { d.public_key = OtherKey().PublicKey().Text(); }, false},
        VerifyCase{"damaged_public_key", [](Delivery& d) { d.public_key = FlipByte(d.public_key, 40); },
                   false},
        VerifyCase{"truncated_public_key", [](Delivery& d) { d.public_key.resize(50); }, false},
        VerifyCase{"secret_key_given_as_public", [](Delivery& d) { d.public_key = OperatorKey().Text(); },
                   false}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

TEST(SecretKeyText, RoundTripsAndRefusesDamage) {
  const std::string text = OperatorKey().Text();
  std::optional<TSecretKey> read = TSecretKey::FromText(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->PublicKey().Text(), OperatorKey().PublicKey().Text());
  const std::string digest = TSha512::Of("x");
  EXPECT_TRUE(OperatorKey().PublicKey().Verifies(digest, read->Sign(digest)));

  // A flipped digit in either half, a cut line, another tag or a public key: no key, never a wrong one.
  const std::string tag = "vorn-ed25519-secret-key ";
  for (const std::string& damaged :
       {FlipByte(text, tag.size() + 3), FlipByte(text, text.size() - 3), text.substr(0, text.size() - 5),
        "x" + text, OperatorKey().PublicKey().Text(), std::string()}) {
    EXPECT_FALSE(TSecretKey::FromText(damaged)) << damaged;
  }
}

TEST(Sha512, OfFileIsTheDigestOfItsBytes) {
  TempDir dir;
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  std::string path = dir.Write("big.bin", bytes);
  EXPECT_EQ(TSha512::OfFile(path), TSha512::Of(bytes));
  // The digest of "abc" from the standard's examples.
  EXPECT_EQ(TSha512::Of("abc").substr(0, 4), std::string("\xdd\xaf\x35\xa1", 4));
  EXPECT_FALSE(TSha512::OfFile(dir.Path("missing")));
}

}  // namespace
}  // namespace vorn
