#pragma once

#include <optional>
#include <string>

#include "Presentation/PFWindowGeometry.h"

class PFPresentationDetector;
class PFPresentationMonitor;

// Decides from an application's window list alone whether PowerPoint, Preview, Acrobat Reader or a
// Prezi desktop application shows a slide show: a window that covers one whole screen, with the right
// opacity, level, on-screen and sharing state and, for PowerPoint, the slide-show and presenter-view
// titles. A finder that answers YES has recorded the slide-show window with the monitor.
class PFSlideshowDetector {
  public:
    explicit PFSlideshowDetector(PFPresentationDetector& detector);

    // windows: the watched application's, front to back. powerPoint2011AudienceBounds: the audience
    // screen PowerPoint 2011 named (screen space; zero when unknown).
    bool slideshowWithinWindows(const platform::Value::Array& windows,
                                const platform::Rect& powerPoint2011AudienceBounds);

    bool findPowerpoint2011SlideshowWithinWindows(const platform::Value::Array& windows,
                                                  std::size_t numberOfScreens,
                                                  const platform::Rect& audienceScreenBounds);
    bool findPowerpoint2016SlideshowWithinWindows(const platform::Value::Array& windows,
                                                  std::size_t numberOfScreens);
    std::optional<WindowDescription> lookForPowerPoint2016AudienceWindowWithinWindows(
        const platform::Value::Array& windows, std::size_t numberOfScreens) const;
    bool lookForPowerPoint2016SpeakerWindowWithinWindows(const platform::Value::Array& windows,
                                                         std::size_t numberOfScreens) const;
    static bool checkPowerPoint2016SlideShowSubstringInTitle(const std::string& title);
    static bool checkPowerPoint2016PresenterViewSubstringInTitle(const std::string& title);
    bool findPreviewSlideshowWithinWindows(const platform::Value::Array& windows);
    bool findAdobeAcrobatSlideshowWithinWindows(const platform::Value::Array& windows);
    bool findPreziClassicDesktopSlideshowWithinWindows(const platform::Value::Array& windows);
    bool findPreziNextDesktopSlideshowWithinWindows(const platform::Value::Array& windows);

  private:
    bool record(const WindowDescription& window);

    PFPresentationDetector& detector_;
    PFPresentationMonitor& monitor_;
};
