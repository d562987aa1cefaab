#include "Presentation/PFPresentationInfo.h"

#include "Presentation/PFPresentationMonitor.h"

std::shared_ptr<PFPresentationInfo> PFPresentationInfo::newPresentationInfoWithMonitor(
    const PFPresentationMonitor& monitor) {
    return std::make_shared<PFPresentationInfo>(monitor);
}

PFPresentationInfo::PFPresentationInfo(const PFPresentationMonitor& monitor)
    : screens_(platform::desktop::screens()), indexOfPresentationScreen_(monitor.audienceScreenIndex()) {
    const auto& app = monitor.frontMostApp();
    if (!app || app->bundlePath.empty()) return;
    const auto info = app->infoDictionary();
    auto entry = [&](const char* key) -> std::optional<std::string> {
        auto it = info.find(key);
        if (it == info.end() || !it->second.isString()) return std::nullopt;
        return it->second.string();
    };
    auto name = entry("CFBundleName");
    auto version = entry("CFBundleShortVersionString");
    if (monitor.isOnlineApp()) {
        browserTitle_ = std::move(name);
        browserVersion_ = std::move(version);
    } else {
        applicationTitle_ = std::move(name);
        applicationVersion_ = std::move(version);
    }
}
