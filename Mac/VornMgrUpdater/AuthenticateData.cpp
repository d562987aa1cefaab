#include "Mac/VornMgrUpdater/AuthenticateData.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Mac/VornMgrUpdater/FileSystem.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace demalu {

namespace {
std::mutex gVerifierMutex;
std::string gVerifier = "/usr/bin/openssl";

std::string verifier() {
    std::lock_guard<std::mutex> lock(gVerifierMutex);
    return gVerifier;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void AuthenticateData::setVerifierForTesting(std::string path) {
    std::lock_guard<std::mutex> lock(gVerifierMutex);
    gVerifier = path.empty() ? "/usr/bin/openssl" : std::move(path);
}

std::vector<std::uint8_t> decodeHexText(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && hexValue(text[first]) < 0) ++first;
    while (last > first && hexValue(text[last - 1]) < 0) --last;
    std::string digits = text.substr(first, last - first);
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::vector<std::uint8_t> decodeSignatureText(const std::string& text) {
    auto bytes = decodeHexText(text);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

AuthenticateData::AuthenticateData(std::string dataPath, std::string signaturePath, std::string publicKeyPath)
    : dataPath_(std::move(dataPath)), signaturePath_(std::move(signaturePath)), publicKeyPath_(std::move(publicKeyPath)) {}

int AuthenticateData::authenticatePlatformSpecific() {
    std::string text;
    if (!platform::readTextFile(signaturePath_, text, platform::kSmallFileLimit)) return kSignatureUnreadable;
    if (publicKeyPath_.empty()) return kNoPublicKey;
    const auto signature = decodeSignatureText(text);
    if (signature.empty()) return kNotAuthentic;

    // The verified bytes go to a file of a name nobody can guess or place beforehand.
    std::string temporary = signaturePath_ + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return kNotAuthentic;
    const bool written =
        ::write(fd, signature.data(), signature.size()) == static_cast<ssize_t>(signature.size());
    if (::close(fd) != 0 || !written) {
        fileSystem::deleteFile(temporary);
        return kNotAuthentic;
    }
    platform::Process check(verifier(), {"dgst", "-verify", publicKeyPath_, "-signature", temporary, dataPath_});
    check.setStandardOutput(platform::Process::Stream::Pipe);
    check.setStandardError(platform::Process::Stream::Pipe);
    bool verified = false;
    if (check.launch()) {
        std::string message, errors;
        check.readToEnd(&message, &errors);
        message += " " + errors;
        const auto end = check.waitUntilExit();
        verified = end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
        if (!verified) {
            // The verifier's own words, on one line and at most a few hundred characters.
            for (char& c : message)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            while (!message.empty() && message.front() == ' ') message.erase(0, 1);
            if (message.size() > 300) message.resize(300);
            while (!message.empty() && message.back() == ' ') message.pop_back();
            platform::logf(platform::LogLevel::Error,
                           "VornPresentationUpdater: the signature check of %s failed: the verifier %s %d%s%s",
                           dataPath_.c_str(),
                           end.reason == platform::ProcessTermination::Reason::Exit ? "ended with status"
                                                                                      : "was ended by signal",
                           end.status, message.empty() ? "" : ": ", message.c_str());
        }
    } else {
        platform::logf(platform::LogLevel::Error, "VornPresentationUpdater: cannot run the signature check: %s",
                       check.error().c_str());
    }
    fileSystem::deleteFile(temporary);
    return verified ? kAuthenticated : kNotAuthentic;
}

}  // namespace demalu
