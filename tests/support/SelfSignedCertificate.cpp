/*
 * Makes a short-lived TLS server certificate with OpenSSL and writes it and its key as separate
 * PEM files. WriteSelfSignedServerCertificate fills in the fields, adds extensions through
 * AddExtension, signs, and hands both objects to WritePem. Check turns a failed step into a
 * std::runtime_error, and the unique_ptr owners free the key and the certificate on that path too.
 */
#include "support/SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace TestSupport {
namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("self-signed certificate: ") + what + " failed");
}

bool IsIpAddress(const std::string& host)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; only the return value
    // matters.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void AddExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the original is freed either way, before Check can throw.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Check(added, "extension");
}

void WritePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    Check(file != nullptr, "creating a PEM file");
    if (certificate)
        Check(PEM_write_X509(file.get(), certificate) == 1, "writing the certificate");
    // The null cipher writes the key unencrypted, so a server can load it without a passphrase.
    if (key)
        Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing the key");
}

} // namespace

TestCertificateAuthority::ServerFiles WriteSelfSignedServerCertificate(
    const std::string& host, const std::filesystem::path& folder, const std::string& baseName)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    Check(certificate != nullptr, "allocation");
    X509* cert = certificate.get();
    // Versions count from 0, so 2 means X.509 v3, which extensions require.
    Check(X509_set_version(cert, 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1, "serial");
    // Valid from an hour ago, so that a slightly slow clock still accepts it, until 24 hours from
    // now.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "validity");
    Check(X509_set_pubkey(cert, key.get()) == 1, "public key");
    // This points into the certificate, which keeps ownership, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    Check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0) == 1,
        "name");
    Check(X509_set_issuer_name(cert, name) == 1, "issuer");
    AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, NID_subject_alt_name, (IsIpAddress(host) ? "IP:" : "DNS:") + host);
    // The signature covers the fields and extensions set above, so it must come last.
    Check(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signing");

    TestCertificateAuthority::ServerFiles files{folder / (baseName + ".crt"), folder / (baseName + ".key")};
    WritePem(files.certificate, cert, nullptr);
    WritePem(files.key, nullptr, key.get());
    return files;
}

} // namespace TestSupport
