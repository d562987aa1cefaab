#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/desktop/Desktop.h"

class PFPresentationMonitor;

// A snapshot of a presentation event: the screens, the audience screen, and the application or browser
// that shows the slide show.
class PFPresentationInfo {
  public:
    static std::shared_ptr<PFPresentationInfo> newPresentationInfoWithMonitor(
        const PFPresentationMonitor& monitor);
    explicit PFPresentationInfo(const PFPresentationMonitor& monitor);

    const std::vector<platform::desktop::Screen>& screens() const { return screens_; }
    long indexOfPresentationScreen() const { return indexOfPresentationScreen_; }
    const std::optional<std::string>& applicationTitle() const { return applicationTitle_; }
    const std::optional<std::string>& applicationVersion() const { return applicationVersion_; }
    const std::optional<std::string>& browserTitle() const { return browserTitle_; }
    const std::optional<std::string>& browserVersion() const { return browserVersion_; }
    // The snapshot as plain values, for observers outside this library (PZPresentationInfoKeys).
    platform::Value analyticsDescription() const;

  private:
    std::vector<platform::desktop::Screen> screens_;
    long indexOfPresentationScreen_ = -1;
    std::optional<std::string> applicationTitle_;
    std::optional<std::string> applicationVersion_;
    std::optional<std::string> browserTitle_;
    std::optional<std::string> browserVersion_;
};
