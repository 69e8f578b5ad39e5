/*
 * Makes Ed25519 key pairs and makes and checks detached signatures through OpenSSL. Keys travel as
 * PEM text and are parsed anew on each call, so no key is kept between calls. Parsed keys pass
 * through one check that turns a failed read or another key type into SigningKeyError. The state
 * shared between calls is OpenSSL's error queue of the thread, which is emptied once a reason has
 * been taken from it or a verification is done.
 */
#include "tools/PackSigning.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace PreUpdateTools {
namespace {

// These deleters let unique_ptr free the OpenSSL objects on each way out, exceptions included.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The text of OpenSSL's newest queued error, which it leaves behind per thread; the queue is
// emptied so that later calls start clean.
std::string OpenSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The BIO reads straight from `text` without copying it, so the string must outlive the BIO.
Bio MemoryBio(const std::string& text)
{
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
        throw std::bad_alloc();
    return bio;
}

std::string BioText(BIO* bio)
{
    // The pointer leads into the BIO's own buffer, which has no terminator, so the text is copied
    // by length while the BIO is alive.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Takes the result of a PEM read as it comes, null included, so that callers need no check of
// their own. Ownership passes through: a refused key is freed, an accepted one handed back.
Key RequireEd25519(Key key, const char* what)
{
    if (!key)
        throw SigningKeyError(std::string("not a PEM ") + what + ": " + OpenSslReason());
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw SigningKeyError(std::string("the ") + what + " is not an Ed25519 key");
    return key;
}

std::unique_ptr<EVP_MD_CTX, ContextFree> DigestContext()
{
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::bad_alloc();
    return context;
}

} // namespace

SigningKeyPair GenerateSigningKeyPair()
{
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_keygen(context.get(), &generated) <= 0)
        throw SigningKeyError("cannot generate an Ed25519 key: " + OpenSslReason());
    // Owned from here on, so that the later failures free it too.
    const Key key(generated);

    // The null cipher and passphrase below leave the private key unencrypted, which is the form
    // SignDetached can read without a passphrase.
    const Bio privateText(BIO_new(BIO_s_mem()));
    const Bio publicText(BIO_new(BIO_s_mem()));
    if (!privateText || !publicText ||
        PEM_write_bio_PrivateKey(privateText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicText.get(), key.get()) != 1)
        throw SigningKeyError("cannot write the key pair: " + OpenSslReason());

    unsigned char raw[32];
    // Goes in as the buffer's size and comes back as the number of bytes written; a count other
    // than 32 is refused.
    std::size_t rawLength = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength) != 1 || rawLength != sizeof raw)
        throw SigningKeyError("cannot read the raw public key: " + OpenSslReason());
    std::string hex;
    for (const unsigned char byte : raw) {
        constexpr const char* kDigits = "0123456789abcdef";
        // High half first: the byte 0xA7 becomes "a7", and the 32 bytes become 64 digits.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return SigningKeyPair{
        .privateKeyPem = BioText(privateText.get()), .publicKeyPem = BioText(publicText.get()), .publicKeyHex = hex};
}

std::vector<std::uint8_t> SignDetached(std::span<const std::uint8_t> data, const std::string& privateKeyPem)
{
    const Bio text = MemoryBio(privateKeyPem);
    const Key key = RequireEd25519(Key(PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr)), "private key");
    const auto context = DigestContext();
    std::vector<std::uint8_t> signature(64);
    // Goes in as the room available and comes back as the length written, to which the vector is
    // then cut.
    std::size_t length = signature.size();
    // Ed25519 signs the message itself in one pass; there is no separate digest to choose.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
        throw SigningKeyError("cannot sign: " + OpenSslReason());
    signature.resize(length);
    return signature;
}

bool VerifyDetached(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature, const std::string& publicKeyPem)
{
    const Bio text = MemoryBio(publicKeyPem);
    const Key key = RequireEd25519(Key(PEM_read_bio_PUBKEY(text.get(), nullptr, nullptr, nullptr)), "public key");
    const auto context = DigestContext();
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw SigningKeyError("cannot verify: " + OpenSslReason());
    // A wrong signature and a malformed one, such as one of the wrong length, both give false.
    // Exceptions are kept for a bad key or a failed setup.
    const bool valid =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    // A failed verification can leave errors queued, which would otherwise turn up as the reason
    // of a later, unrelated failure.
    ERR_clear_error();
    return valid;
}

} // namespace PreUpdateTools
