#include "installer/InstallerApplicationDelegate.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Utils/SHResourcesManager.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {


// Leading digits of a component, with its sign, as the version fold reads them.
std::int64_t leadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

void installerTrace(const char* method, const std::string& message) {
    platform::logf(platform::LogLevel::Warning, "%s %s", method, message.c_str());
}

InstallerApplicationDelegate::InstallerApplicationDelegate(std::shared_ptr<InstallerRefusalWindows> windows)
    : windows_(std::move(windows)) {}

std::vector<std::uint64_t> InstallerApplicationDelegate::versionComponentsOfBundle(const platform::Bundle* bundle) {
    if (!bundle) return {};
    const platform::Value version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    if (!version.isString()) return {};
    std::vector<std::uint64_t> components;
    std::size_t start = 0;
    const std::string& text = version.string();
    while (true) {
        const std::size_t dot = text.find('.', start);
        components.push_back(static_cast<std::uint64_t>(
            leadingInteger(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start))));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (components.size() < 4) components.push_back(0);
    return components;
}

std::uint64_t InstallerApplicationDelegate::versionOfBundle(const platform::Bundle* bundle) {
    std::uint64_t value = 0;
    for (const std::uint64_t component : versionComponentsOfBundle(bundle)) value = value * 65536u + component;
    return value;
}

int InstallerApplicationDelegate::compareBundleVersions(const platform::Bundle* a, const platform::Bundle* b) {
    // Component by component: the packed number folds a fifth component over the first one and a
    // component of 65536 or more into its neighbour, so it cannot order every version.
    std::vector<std::uint64_t> left = versionComponentsOfBundle(a), right = versionComponentsOfBundle(b);
    const std::size_t n = std::max(left.size(), right.size());
    left.resize(n, 0);
    right.resize(n, 0);
    if (left == right) return 0;
    return left < right ? -1 : 1;
}

std::string InstallerApplicationDelegate::replaceVornBrand(const std::string& text) {
    const std::string brand = platform::localeIdentifier().find("JP") != std::string::npos ? "Tarnelle" : "Velmora";
    static const std::string macro = "%VornBrand%";
    std::string out = text;
    for (std::size_t at = out.find(macro); at != std::string::npos; at = out.find(macro, at + brand.size()))
        out.replace(at, macro.size(), brand);
    return out;
}

std::string InstallerApplicationDelegate::languageArgument() {
    platform::UserDefaults global(platform::UserDefaults::kGlobalDomain);
    std::string language;
    if (auto languages = global.arrayForKey("AppleLanguages"); languages && !languages->empty() &&
                                                               languages->front().isString())
        language = languages->front().string();
    if (language.empty()) language = platform::languageCode();
    if (platform::localeIdentifier().find("_JP") != std::string::npos) language += "_JP";
    return language;
}

void InstallerApplicationDelegate::notifyInstallerStatusWithCode(std::uint32_t code) {
    lastStatus_ = code;
    platform::DistributedNotificationCenter::defaultCenter().post(
        kNotificationInstallerStatus, std::nullopt, {{kNotificationInstallerStatusCode, platform::NotificationValue(code)}},
        true);
    if (code != kInstallerStatusSuccess) ::unlink(platform::hostPath(kInstallerUpdateMarkerPath).c_str());
}

void InstallerApplicationDelegate::scheduleQuit() {
    quitTimer_ = platform::Timer::scheduled(kQuitDelay, false, [this](platform::Timer&) { quit(); });
}

void InstallerApplicationDelegate::quit() {
    if (quitHandler_)
        quitHandler_();
    else
        platform::Application::shared().terminate();
}

void InstallerApplicationDelegate::refuse(InstallerRefusalWindows::Kind kind, std::uint32_t code, const char* title,
                                          const char* label) {
    // The status goes out before the window, so a watcher learns the outcome even when the user
    // leaves the window open.
    notifyInstallerStatusWithCode(code);
    if (windows_) windows_->runModal(kind, replaceVornBrand(title), replaceVornBrand(label), [this] { quit(); });
}

void InstallerApplicationDelegate::start() {
    const char* method = "-[InstallerApplicationDelegate start]";
    if (SystemVersionUtil::packedOSVersion() <= kNewestRefusedSystem) {
        installerTrace(method, "the system is too old");
        refuse(InstallerRefusalWindows::Kind::SystemTooOld, kInstallerStatusSystemTooOld, kTooOldTitle, kTooOldLabel);
        return;
    }
    auto& resources = SHResourcesManager::instance();
    auto installed = resources.oldDaemonBundle();
    if (!installed) installed = resources.daemonBundle();
    if (compareBundleVersions(&platform::Bundle::main(), installed.get()) < 0) {
        installerTrace(method, "a newer version is installed");
        refuse(InstallerRefusalWindows::Kind::Downgrade, kInstallerStatusDowngrade, kDowngradeTitle, kDowngradeLabel);
        return;
    }

    platform::UserDefaults updater("com.Velmora.Updater");
    if (!updater.objectForKey("Allow automatic checks").isBool()) {
        updater.setBool("Allow automatic checks", true);
        updater.synchronize();
    }

    const std::string program = platform::Bundle::main().resourcePath() + "/" + kMainInstallerResource;
    // Separate arguments: neither the language from the user's preferences nor the user name
    // passes through a shell. The name is the real user's, never the environment's $USER (the main
    // installer refuses any but its caller's).
    const auto account = platform::raised::accountOfUid(::getuid());
    const auto result =
        platform::RaisedRights::shared().runAndWait(program, {languageArgument(), account ? account->name : ""});
    if (result.failed()) installerTrace(method, "the main installer failed: " + result.errorMessage);
    notifyInstallerStatusWithCode(result.failed() ? kInstallerStatusScriptFailed : kInstallerStatusSuccess);
    scheduleQuit();
}
