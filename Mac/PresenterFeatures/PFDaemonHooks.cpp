#include "PFDaemonHooks.h"

#include <utility>

#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "PFPresenterFeatureController.h"
#include "PZCursorControl.h"
#include "Presentation/PFPresentationMonitor.h"

void PFInstallDaemonHooks() {
    PZDeviceUIHooks::isPresentationMode() = [] { return PFPresentationMonitor::instance().isPresentationMode(); };
    PZDeviceUIHooks::detectPresentationNow() = [](std::function<void()> done) {
        PFPresentationMonitor::instance().cycleRightAway(std::move(done));
    };
    PZDeviceUIHooks::presentationEndDoubtful() = [] { return PFPresentationMonitor::instance().lastEndDoubtful(); };
    PZDeviceUIHooks::stopCurrentFeature() = [] { PFPresenterFeatureController::instance().stopCurrentFeature(); };
    PZDeviceUIHooks::isFocusScreenActive() = [] { return PFPresenterFeatureController::instance().isFocusScreenActive(); };
    PZDeviceUIHooks::privateScreen() = [] { return PFPresenterFeatureController::instance().privateScreen(); };
    PZDeviceUIHooks::makeCursorControl() = [] { PZCursorControl::sharedInstance(); };
    ZR1B04EffectsHooks::frozenFeature() = [] { return PFPresenterFeatureController::instance().frozenFeature(); };
    ZR1B04EffectsHooks::freezeHighlight() = [](bool f) { return PFPresenterFeatureController::instance().freezeHighlight(f); };
    ZR1B04EffectsHooks::recenterHighlight() = [] { PFPresenterFeatureController::instance().recenterHighlight(); };
}
