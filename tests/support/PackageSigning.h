#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Process.h"
#include "support/BuildPaths.h"

// A key pair made for the test and signatures as a packager makes them: by scripts/make-update-key
// and scripts/sign-update, so the tests check the very form those scripts publish.
class PackageSigner {
  public:
    // `folder` must be new or hold no key pair yet.
    explicit PackageSigner(const std::string& folder)
        : privateKey_(folder + "/Velmora Updater Private Key.pem"),
          publicKey_(folder + "/Velmora Updater Public Key.pem"),
          folder_(folder) {
        runScript("make-update-key", {folder});
    }
    const std::string& publicKey() const { return publicKey_; }
    const std::string& privateKey() const { return privateKey_; }

    // The text of "<file>.sig" (written beside the file, as scripts/sign-update does).
    std::string signatureText(const std::string& file) const {
        std::filesystem::remove(file + ".sig");
        runScript("sign-update", {privateKey_, file});
        std::ifstream in(file + ".sig", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string signatureTextOf(const std::string& content) const {
        const std::string data = folder_ + "/signed-content.bin";
        std::ofstream(data, std::ios::binary) << content;
        return signatureText(data);
    }

    // Runs scripts/<name> of the source tree; true when it ended with status 0.
    static bool runScript(const std::string& name, std::vector<std::string> args) {
        platform::Process p(build_paths::sourceDir() + "/scripts/" + name, std::move(args));
        p.setStandardOutput(platform::Process::Stream::Null);
        p.setStandardError(platform::Process::Stream::Null);
        if (!p.launch()) return false;
        const auto end = p.waitUntilExit();
        return end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
    }

  private:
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
