#pragma once

#include "support/TestCertificates.h"

#include <filesystem>
#include <string>

namespace TestSupport {

// A server certificate for `host` that signs itself (no authority vouches for it), written
// with its key as `baseName`.crt and `baseName`.key into `folder`.
TestCertificateAuthority::ServerFiles WriteSelfSignedServerCertificate(
    const std::string& host, const std::filesystem::path& folder, const std::string& baseName);

} // namespace TestSupport
