/*
 * Creates a private certificate authority and server certificates signed by it, and stores them as
 * PEM files for tests that need TLS. NewCertificate sets key, name, serial and dates; the callers
 * then add issuer name and extensions, and sign last, since later changes would break the
 * signature. The authority's key and certificate stay in memory for its whole life, and only the
 * certificate is ever written out. CreateTestCertificates runs the whole sequence in one call.
 */
#include "support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace TestSupport {
namespace {

constexpr long kValidSeconds = 24 * 3600;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// The caller owns the returned key: the authority frees it in its destructor, issuing holds it in
// a unique_ptr.
EVP_PKEY* NewKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "key generation");
    return key;
}

bool IsIpAddress(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A certificate for `subjectKey` named `commonName`, not yet signed or extended.
X509* NewCertificate(EVP_PKEY* subjectKey, const std::string& commonName)
{
    X509* certificate = X509_new();
    Check(certificate != nullptr, "X509_new");
    X509_set_version(certificate, 2);
    // Random serials need no shared counter, and 128 bits make a repeat under one issuer
    // practically impossible. Clearing the top bit also keeps the encoded number within 16 bytes.
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    serial[0] &= 0x7F; // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the serial object that the certificate already owns, so the BIGNUM remains ours
    // to free.
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValidSeconds);
    X509_set_pubkey(certificate, subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

// `issuer` is where "keyid:always" looks up the key identifier, while "hash" is computed from the
// public key of `certificate`. For a self-signed certificate both are the same object.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Opens, closes and checks in one place, while the callback chooses what is written. The result is
// kept until the file is closed, so a failed write does not leave it open. The folder must exist
// already, as opening does not create it.
void WritePem(const std::filesystem::path& path, const std::function<int(BIO*)>& write)
{
    BIO* file = BIO_new_file(path.string().c_str(), "w");
    Check(file != nullptr, "opening a PEM file");
    const int written = write(file);
    BIO_free(file);
    Check(written == 1, "writing a PEM file");
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : m_key(NewKey())
{
    m_certificate = NewCertificate(m_key, commonName);
    // Issuer equal to subject is what marks a root certificate, where a client ends its chain.
    X509_set_issuer_name(m_certificate, X509_get_subject_name(m_certificate));
    AddExtension(m_certificate, m_certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(m_certificate, m_certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(m_certificate, m_certificate, NID_subject_key_identifier, "hash");
    Check(X509_sign(m_certificate, m_key, EVP_sha256()) > 0, "signing the authority");
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    // The order is free, because the certificate holds its own reference to the key.
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

void TestCertificateAuthority::WriteCertificate(const std::filesystem::path& path) const
{
    WritePem(path, [&](BIO* file) { return PEM_write_bio_X509(file, m_certificate); });
}

TestCertificateAuthority::ServerFiles TestCertificateAuthority::IssueServerCertificate(
    const std::string& host, const std::filesystem::path& folder, const std::string& baseName, Validity validity) const
{
    // Owning pointers release both objects if a later Check throws.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(NewKey(), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(NewCertificate(key.get(), host), &X509_free);
    // Overwrites the dates from NewCertificate. Issued on a Wednesday at noon, the certificate ran
    // from Monday noon to Tuesday noon: the range itself is well formed, so being expired is its
    // only defect.
    if (validity == Validity::Expired) {
        constexpr long kDay = 24 * 3600;
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -2 * kDay);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), -kDay);
    }
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(m_certificate));
    AddExtension(certificate.get(), m_certificate, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), m_certificate, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(certificate.get(), m_certificate, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), m_certificate, NID_subject_key_identifier, "hash");
    // Copies the authority's subject key identifier, which the constructor added; "always" makes a
    // missing one an error.
    AddExtension(certificate.get(), m_certificate, NID_authority_key_identifier, "keyid:always");
    AddExtension(certificate.get(), m_certificate, NID_subject_alt_name, (IsIpAddress(host) ? "IP:" : "DNS:") + host);
    // Signed with the authority's key, not the server's own, which is what lets a client that
    // trusts the authority accept it.
    Check(X509_sign(certificate.get(), m_key, EVP_sha256()) > 0, "signing the server certificate");

    ServerFiles files{folder / (baseName + ".crt"), folder / (baseName + ".key")};
    WritePem(files.certificate, [&](BIO* file) { return PEM_write_bio_X509(file, certificate.get()); });
    WritePem(files.key,
        [&](BIO* file) { return PEM_write_bio_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return files;
}

TestCertificateFiles CreateTestCertificates(const std::filesystem::path& folder, const std::string& host)
{
    // Lives only for this call. Its private key is gone on return, so no further certificate can
    // be issued under the written authority.crt.
    const TestCertificateAuthority authority;
    TestCertificateFiles files;
    files.authority = folder / "authority.crt";
    authority.WriteCertificate(files.authority);
    // The default arguments give the base name "server" and a currently valid certificate.
    const auto server = authority.IssueServerCertificate(host, folder);
    files.certificate = server.certificate;
    files.key = server.key;
    return files;
}

} // namespace TestSupport
