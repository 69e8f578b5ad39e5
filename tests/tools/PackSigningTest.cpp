/*
 * Tests detached Ed25519 signatures: key generation, signing and verifying in the tools, and then
 * the launcher's separate check, which must accept what the tools signed. A bad signature gives
 * false, whereas an unusable key throws SigningKeyError.
 */
#include "tools/PackSigning.h"

#include "launcher/CodePackSignature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PreUpdateTools::SigningKeyError;

namespace {

TEST(PackSigningTest, SignatureVerifiesOnlyOverTheSameBytesAndKey)
{
    const auto keys = PreUpdateTools::GenerateSigningKeyPair();
    // A second pair shows that keys differ between calls and that a signature does not verify
    // under a foreign key.
    const auto other = PreUpdateTools::GenerateSigningKeyPair();
    EXPECT_NE(keys.publicKeyPem, other.publicKeyPem);
    // A raw Ed25519 public key has 32 bytes, hence 64 hex digits.
    EXPECT_EQ(keys.publicKeyHex.size(), 64u);
    EXPECT_NE(keys.privateKeyPem.find("BEGIN PRIVATE KEY"), std::string::npos);

    const std::vector<std::uint8_t> pack{'p', 'a', 'c', 'k'};
    const auto signature = PreUpdateTools::SignDetached(pack, keys.privateKeyPem);
    // Fatal on mismatch, because the code below indexes byte 10 and cuts off the last byte.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(PreUpdateTools::VerifyDetached(pack, signature, keys.publicKeyPem));

    auto changedPack = pack;
    // One flipped bit is enough to invalidate the signature.
    changedPack[0] ^= 1;
    auto changedSignature = signature;
    changedSignature[10] ^= 1;
    EXPECT_FALSE(PreUpdateTools::VerifyDetached(changedPack, signature, keys.publicKeyPem));
    EXPECT_FALSE(PreUpdateTools::VerifyDetached(pack, changedSignature, keys.publicKeyPem));
    EXPECT_FALSE(PreUpdateTools::VerifyDetached(
        pack, std::vector<std::uint8_t>(signature.begin(), signature.end() - 1), keys.publicKeyPem));
    EXPECT_FALSE(PreUpdateTools::VerifyDetached(pack, signature, other.publicKeyPem));

    // The launcher's check takes the raw public key in hex.
    const auto raw = GamePreUpdate::ParsePublicKeyHex(keys.publicKeyHex);
    // Must hold before the dereferences below.
    ASSERT_TRUE(raw);
    std::string why;
    EXPECT_TRUE(GamePreUpdate::VerifyCodePackSignature(pack, signature, *raw, why)) << why;
    EXPECT_FALSE(GamePreUpdate::VerifyCodePackSignature(changedPack, signature, *raw, why));
}

TEST(PackSigningTest, KeysThatAreNotEd25519PemAreRefused)
{
    const auto keys = PreUpdateTools::GenerateSigningKeyPair();
    const std::vector<std::uint8_t> data{1, 2, 3};
    EXPECT_THROW(PreUpdateTools::SignDetached(data, "not a key"), SigningKeyError);
    // A well-formed PEM of the wrong kind: signing needs the private key.
    EXPECT_THROW(PreUpdateTools::SignDetached(data, keys.publicKeyPem), SigningKeyError);
    // The three-byte signature is invalid too, but the unusable key has to be reported by a throw,
    // not as false.
    EXPECT_THROW(PreUpdateTools::VerifyDetached(data, data, "not a key"), SigningKeyError);
}

} // namespace
