#include "Mac/VornMgrUpdater/VDemaluSession.h"

#include <cctype>

#include "Mac/VornMgrUpdater/Process.h"
#include "platform/core/Bundle.h"
#include "platform/core/PropertyList.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace {

void writeOption(std::string& text, const std::string& key, const std::string& value) {
    if (value.empty()) return;
    const bool quote = value.find(' ') != std::string::npos;
    text += "/" + key + " " + (quote ? "\"" + value + "\"" : value) + " ";
}

// "/publicKey" or "/serverHost x": a slash, a name and nothing path-like before the first blank.
bool looksLikeOption(const std::string& value) {
    if (value.size() < 2 || value[0] != '/' || !std::isalpha(static_cast<unsigned char>(value[1]))) return false;
    const auto word = value.substr(0, value.find(' '));
    return word.find('/', 1) == std::string::npos;
}

// Whether the launcher's split of the pair gives back exactly the key and the value.
bool survivesTheSplit(const std::string& key, const std::string& value) {
    std::string text;
    writeOption(text, key, value);
    return demalu::splitArgumentText(text) == std::vector<std::string>{"/" + key, value};
}

bool checkValue(const std::string& key, const std::string& value, std::string* problem) {
    const char* why = value.empty()                              ? "is empty"
                      : value.find('"') != std::string::npos     ? "holds a double quote"
                      : looksLikeOption(value)                   ? "starts like an option"
                      : !survivesTheSplit(key, value)            ? "would not reach the tool unchanged"
                                                                 : nullptr;
    if (!why) return true;
    if (problem) *problem = "the value of \"" + key + "\" " + why;
    return false;
}

}  // namespace

std::unique_ptr<VDemaluSession> VDemaluSession::CreateInstance(std::uint32_t sessionId) {
    auto session = std::make_unique<VDemaluSession>(sessionId);
    session->updaterPath_ = GetUpdaterBundlePath();
    session->SetParameter("contextId", std::to_string(sessionId));
    session->SetParameter("osBit", OsFlag::OsBitFromSystem());
    session->SetParameter("osFlag", OsFlag::OsFlagFromSystem());
    return session;
}

std::string VDemaluSession::GetUpdaterBundlePath() {
    return GetApplicationFolderPath() + "/VornPresentationUpdater.app";
}

std::string VDemaluSession::GetApplicationFolderPath() {
    const std::string bundle = platform::Bundle::main().bundlePath();
    const auto slash = bundle.rfind('/');
    if (bundle.empty() || slash == std::string::npos) return {};
    return bundle.substr(0, slash);
}

void VDemaluSession::SetParameter(const std::string& key, const std::string& value, bool skipIfEmpty) {
    if (skipIfEmpty && value.empty()) return;
    SetParameter(key, value);
}

void VDemaluSession::SetParameter(const std::string& key, const std::vector<std::string>& values, bool skipIfEmpty) {
    if (skipIfEmpty && values.empty()) return;
    SetParameter(key, values);
}

void VDemaluSession::SetApplication(const std::string& name, const std::string& version) {
    SetParameter("appName", name);
    SetParameter("appVersion", version);
}

void VDemaluSession::SetProduct(const std::string& name, const std::string& version, const std::string& extension) {
    SetParameter("prodName", name);
    SetParameter("prodVersion", version);
    SetParameter("prodExt", extension);
}

std::string VDemaluSession::GetCommandLineArguments() const {
    std::string text;
    for (const auto& [key, value] : scalars_) writeOption(text, key, value);
    for (const auto& [key, values] : lists_)
        for (const auto& value : values) writeOption(text, key, value);
    return text;
}

bool VDemaluSession::CanPassParameters(std::string* problem) const {
    for (const auto& [key, value] : scalars_)
        if (!checkValue(key, value, problem)) return false;
    for (const auto& [key, values] : lists_)
        for (const auto& value : values)
            if (!checkValue(key, value, problem)) return false;
    return true;
}

std::string OsFlag::OsBitFromSystem() { return "64"; }

std::string OsFlag::OsFlagFromSystem() {
    const std::string version = demalu::trim(platform::systemProductVersion(), " \t");
    // Checked by hand, in one pass: a pattern matcher recurses once per character. A system
    // version is a few characters long; a longer text goes to the tool as no version.
    constexpr std::size_t kLongestVersion = 32;
    int groups = 1;
    bool digitSeen = false;
    bool valid = !version.empty() && version.size() <= kLongestVersion;
    for (std::size_t i = 0; valid && i < version.size(); ++i) {
        if (version[i] >= '0' && version[i] <= '9') {
            digitSeen = true;
        } else if (version[i] == '.' && digitSeen && groups < 3) {
            ++groups;
            digitSeen = false;
        } else {
            valid = false;
        }
    }
    return valid && digitSeen && groups >= 2 ? version : "0.0";
}

}  // namespace Velmora::VDeviceMgr::VUpdater
