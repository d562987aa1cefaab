#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Presentation/PFWindowGeometry.h"
#include "Presentation/ScriptingBridgeContext.h"

class PFPresentationMonitor;
class PFSlideshowDetector;

// Answers the monitor's question of every cycle: is the watched application, or the presentation tab
// of the watched browser, showing a slide show? On the way it decides which application or tab kind
// is in front (the AppOrTabCode) and whether it has a document open. Main thread only; every question
// is answered exactly once.
class PFPresentationDetector {
  public:
    using Answer = std::function<void(bool)>;
    using ContextAnswer = std::function<void(AppOrTabCode code, bool presenting)>;

    explicit PFPresentationDetector(PFPresentationMonitor& monitor);
    ~PFPresentationDetector();

    PFPresentationMonitor& getMonitor() { return monitor_; }
    PFSlideshowDetector& slideshowDetector() { return *slideshowDetector_; }

    void checkIfSlideShowOngoing(Answer completion);
    // Whether the last answer of checkIfSlideShowOngoing was given without hearing the application (its
    // scripting scan failed, timed out, or could not start behind an earlier one): a NO then only means
    // "not known". Read while that answer is being given.
    ScriptingBridgeContext::MissingAnswer answerMissing() const { return answerMissing_; }
    void checkIfFrontmostAppCanPresent(Answer completion);
    bool presentationAcceptsStartPresentation() const;
    static bool acceptsStartPresentation(AppOrTabCode code);

    AppOrTabCode currentAppOrTabInFocus() const { return currentAppOrTabInFocus_; }
    void setCurrentAppOrTabInFocus(AppOrTabCode code) { currentAppOrTabInFocus_ = code; }

    void detectKeynoteInFocus(ContextAnswer completion);
    void getSafariAppInFocus(ContextAnswer completion);
    void getGoogleChromeAppInFocus(ContextAnswer completion);
    void getMozillaFirefoxAppInFocus(ContextAnswer completion);
    AppOrTabCode getPowerPointAppInFocus();
    bool checkIfDocumentLoaded(AppOrTabCode code);
    // Whether the title names a file-open dialog: one of the dialog words stands in it as a word of its
    // own, so document names that merely contain such letters ("Aprile", "Reopening") still count.
    static bool checkOpenWindowStringAsTitle(const std::string& title);

  private:
    template <class Context>
    void askContext(std::shared_ptr<Context> context, bool online, ContextAnswer completion);
    void answerFromWindowList(const Answer& completion);

    PFPresentationMonitor& monitor_;
    std::unique_ptr<PFSlideshowDetector> slideshowDetector_;
    AppOrTabCode currentAppOrTabInFocus_ = kAppOrTabNone;
    ScriptingBridgeContext::MissingAnswer answerMissing_ = ScriptingBridgeContext::MissingAnswer::None;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
