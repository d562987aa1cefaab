#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demalu {

enum AuthenticationResult : int {
    kAuthenticated = 0,
    kSignatureUnreadable = 1,
    kNotAuthentic = 3,
    kNoPublicKey = 4,
};

class IAuthenticate {
  public:
    virtual ~IAuthenticate() = default;
    virtual int authenticate() = 0;
    virtual int authenticatePlatformSpecific() = 0;
};

// Checks a file against its detached ".sig" (hexadecimal text of the signature's bytes, last byte
// first) with a PEM public key, through "/usr/bin/openssl dgst -verify".
class AuthenticateData : public IAuthenticate {
  public:
    AuthenticateData(std::string dataPath, std::string signaturePath, std::string publicKeyPath);
    int authenticate() override { return authenticatePlatformSpecific(); }
    // Only the verifier's exit status 0 counts: a verifier that cannot be started, ends by a
    // signal or answers anything else leaves the file unauthenticated.
    int authenticatePlatformSpecific() override;

    // The verifying program; tests point it elsewhere to see a verifier that cannot start.
    static void setVerifierForTesting(std::string path);

  protected:
    std::string dataPath_;
    std::string signaturePath_;
    std::string publicKeyPath_;
};

class AuthenticateFile : public AuthenticateData {
  public:
    using AuthenticateData::AuthenticateData;
};

// Hexadecimal text to bytes: characters other than hexadecimal digits are dropped at both ends,
// an odd count gets a leading "0". Empty when the text holds anything else inside.
std::vector<std::uint8_t> decodeHexText(const std::string& text);
// The decoded signature in the order it is verified (bytes reversed).
std::vector<std::uint8_t> decodeSignatureText(const std::string& text);

}  // namespace demalu
