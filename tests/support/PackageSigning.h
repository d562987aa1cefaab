#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Process.h"

// A key pair made for the test, and signatures in the form the update server publishes: the
// signature's bytes from last to first as hexadecimal text.
class PackageSigner {
  public:
    explicit PackageSigner(const std::string& folder)
        : privateKey_(folder + "/signing-key.pem"), publicKey_(folder + "/signing-public.pem"), folder_(folder) {
        run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", privateKey_});
        run({"pkey", "-in", privateKey_, "-pubout", "-out", publicKey_});
    }
    const std::string& publicKey() const { return publicKey_; }

    std::string signatureText(const std::string& file) const {
        const std::string raw = folder_ + "/signature.bin";
        run({"dgst", "-sign", privateKey_, "-out", raw, file});
        std::ifstream in(raw, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::reverse(bytes.begin(), bytes.end());
        std::string hex;
        char two[3];
        for (unsigned char b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }
    std::string signatureTextOf(const std::string& content) const {
        const std::string data = folder_ + "/signed-content.bin";
        std::ofstream(data, std::ios::binary) << content;
        return signatureText(data);
    }

  private:
    static void run(std::vector<std::string> args) {
        platform::Process p("/usr/bin/openssl", std::move(args));
        p.setStandardOutput(platform::Process::Stream::Null);
        p.setStandardError(platform::Process::Stream::Null);
        if (p.launch()) p.waitUntilExit();
    }
    std::string privateKey_, publicKey_, folder_;
};

// One key pair for the whole test program, in a folder of its own removed at exit.
inline PackageSigner& sharedTestSigner() {
    struct Keys {
        std::string folder;
        PackageSigner signer;
        static std::string makeFolder() {
            char tmpl[] = "/tmp/velmora-keys-XXXXXX";
            const char* dir = ::mkdtemp(tmpl);
            return dir ? dir : "/tmp";
        }
        Keys() : folder(makeFolder()), signer(folder) {}
        ~Keys() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    };
    static Keys keys;
    return keys.signer;
}
