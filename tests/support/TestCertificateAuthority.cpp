/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files for HTTPS
 * tests. Each certificate passes through the same order: MakeCertificate fills the basic fields,
 * AddExtension adds to them, and Sign comes last because the signature covers everything set
 * before it. The constructor keeps one key and certificate in Keys, and issuing later uses them as
 * signing key and issuer. Failed checks are thrown as runtime_error.
 */
#include "support/TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace TestSupport {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Throwing is enough to clean up, since KeyPtr and CertificatePtr free what was built so far as
// the stack unwinds.
void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    return key;
}

bool IsAddress(const std::string& name)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; IPv4 fills four.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Parses `value` in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context
// supplies the certificates that "hash" and "keyid:always" read from, so the public key must
// already be set.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "extension");
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here in either case, before Check can
    // throw.
    X509_EXTENSION_free(extension);
    Check(added, "extension");
}

// A certificate for `subjectKey` named `commonName`; self-issued when `issuer` is null.
CertificatePtr MakeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer, long serial)
{
    CertificatePtr certificate(X509_new(), &X509_free);
    Check(certificate != nullptr, "allocation");
    X509* cert = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    Check(X509_set_version(cert, 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
    // Starting an hour ago tolerates a client clock that runs slightly behind; the end is seven
    // days from now.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr, "validity");
    Check(X509_set_pubkey(cert, subjectKey) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    // The first -1 lets OpenSSL measure the string. It refuses a common name longer than 64
    // characters, which then throws here.
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "name");
    // Clients find the signer by name, so this must equal the issuer's subject; without an issuer
    // the certificate names itself.
    Check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
    return certificate;
}

// X509_sign returns the signature's size, not 1, hence the test for more than zero.
void Sign(X509* certificate, EVP_PKEY* signingKey) { Check(X509_sign(certificate, signingKey, EVP_sha256()) > 0, "signature"); }

void MakeServerExtensions(X509* certificate, X509* issuer, const std::vector<std::string>& names)
{
    std::string alternatives;
    for (const auto& name : names) {
        if (!alternatives.empty())
            alternatives += ",";
        alternatives += (IsAddress(name) ? "IP:" : "DNS:") + name;
    }
    AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    if (!alternatives.empty())
        AddExtension(certificate, issuer, NID_subject_alt_name, alternatives);
}

// A null certificate or key leaves that part out. The key is written unencrypted, as no cipher is
// passed.
void WritePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    Check(file != nullptr, "cannot create a PEM file");
    if (certificate)
        Check(PEM_write_X509(file.get(), certificate) == 1, "PEM certificate");
    if (key)
        Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
}

PemPair WritePair(const std::filesystem::path& folder, const std::string& baseName, X509* certificate, EVP_PKEY* key)
{
    PemPair pair{(folder / (baseName + ".crt")).string(), (folder / (baseName + ".key")).string()};
    WritePem(pair.certificatePath, certificate, nullptr);
    WritePem(pair.keyPath, nullptr, key);
    return pair;
}

std::string FirstName(const std::vector<std::string>& names) { return names.empty() ? "server" : names.front(); }

} // namespace

struct TestCertificateAuthority::Keys {
    KeyPtr key{nullptr, &EVP_PKEY_free};
    CertificatePtr certificate{nullptr, &X509_free};
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : m_keys(std::make_unique<Keys>())
{
    // The key comes first: the certificate embeds its public half and is signed with it.
    m_keys->key = NewKey();
    m_keys->certificate = MakeCertificate(commonName, m_keys->key.get(), nullptr, 1);
    X509* cert = m_keys->certificate.get();
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Stores a hash of the public key. IssueServerCertificate refers to it through "keyid:always",
    // so it must be present before anything is issued.
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Sign(cert, m_keys->key.get());
}

// Defaulted here because unique_ptr can only delete Keys where the type is complete.
TestCertificateAuthority::~TestCertificateAuthority() = default;

std::string TestCertificateAuthority::WriteCertificate(const std::filesystem::path& path) const
{
    WritePem(path, m_keys->certificate.get(), nullptr);
    return path.string();
}

PemPair TestCertificateAuthority::IssueServerCertificate(const std::filesystem::path& folder, const std::string& baseName,
                                                         const std::vector<std::string>& names) const
{
    // Shared by all authorities in the process and atomic, so threads draw different numbers. The
    // first one issued is 101; the authority itself has 1.
    static std::atomic<long> serial{100};
    KeyPtr key = NewKey();
    CertificatePtr certificate = MakeCertificate(FirstName(names), key.get(), m_keys->certificate.get(), ++serial);
    MakeServerExtensions(certificate.get(), m_keys->certificate.get(), names);
    AddExtension(certificate.get(), m_keys->certificate.get(), NID_authority_key_identifier, "keyid:always");
    Sign(certificate.get(), m_keys->key.get());
    return WritePair(folder, baseName, certificate.get(), key.get());
}

PemPair TestCertificateAuthority::SelfSignedServerCertificate(const std::filesystem::path& folder,
                                                              const std::string& baseName,
                                                              const std::vector<std::string>& names)
{
    KeyPtr key = NewKey();
    CertificatePtr certificate = MakeCertificate(FirstName(names), key.get(), nullptr, 1);
    // The certificate is passed as its own issuer, so a client finds no authority above it.
    MakeServerExtensions(certificate.get(), certificate.get(), names);
    Sign(certificate.get(), key.get());
    return WritePair(folder, baseName, certificate.get(), key.get());
}

} // namespace TestSupport
