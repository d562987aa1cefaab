#include "Presentation/PFPresentationInfo.h"

#include "Analytics/PZAnalyticsController.h"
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

platform::Value PFPresentationInfo::analyticsDescription() const {
    using platform::Value;
    Value::Dictionary d;
    auto put = [&](const char* key, const std::optional<std::string>& text) {
        if (text) d[key] = Value(*text);
    };
    put(PZPresentationInfoKeys::applicationTitle, applicationTitle_);
    put(PZPresentationInfoKeys::applicationVersion, applicationVersion_);
    put(PZPresentationInfoKeys::browserTitle, browserTitle_);
    put(PZPresentationInfoKeys::browserVersion, browserVersion_);
    d[PZPresentationInfoKeys::presentationScreenIndex] = Value(static_cast<long long>(indexOfPresentationScreen_));
    Value::Array screens;
    for (const auto& s : screens_)
        screens.push_back(Value(Value::Dictionary{{"x", Value(s.frame.origin.x)},
                                                  {"y", Value(s.frame.origin.y)},
                                                  {"width", Value(s.frame.width)},
                                                  {"height", Value(s.frame.height)}}));
    d[PZPresentationInfoKeys::screens] = Value(std::move(screens));
    return Value(std::move(d));
}
