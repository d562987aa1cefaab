#pragma once

#include <algorithm>
#include <vector>

#include "PFFeatureControllerGL.h"
#include "PFFeatureViewGL.h"
#include "PFOverlayWindow.h"
#include "PFPresenterFeatureController.h"
#include "PresenterTestSupport.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Utils/PZAdditions.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/HotKeys.h"
#include "platform/ui/Window.h"

// Two small screens side by side (the second lower and shorter), a fresh effects controller and no
// presentation running.
class ControllerTest : public PresenterTest {
protected:
    static constexpr platform::Rect kFirst{{0, 0}, 320, 180};
    static constexpr platform::Rect kSecond{{320, 20}, 256, 144};

    void SetUp() override {
        PresenterTest::SetUp();
        platform::desktop::setScreens({{1, kFirst, kFirst, 1.0}, {2, kSecond, kSecond, 1.0}});
        PFPresentationMonitor::resetForTesting();
        PFPresenterFeatureController::setPresentationState({});
        PFPresenterFeatureController::resetForTesting();
    }
    void TearDown() override {
        PFPresenterFeatureController::resetForTesting();
        // No frame of this test is drawn on into the next one's bundle and desktop.
        PFFinishEffectWork();
        PFPresenterFeatureController::setPresentationState({});
        PresenterTest::TearDown();
    }
    static PFPresenterFeatureController& controller() { return PFPresenterFeatureController::instance(); }
    static void presentation(bool running, std::int64_t audience) {
        PFPresenterFeatureController::setPresentationState(
            {[running] { return running; }, [audience] { return audience; }});
    }
    // Places the pointer at a global screen point (origin bottom left of the first screen).
    static void pointerAt(platform::Point p) {
        platform::desktop::warpPointer({p.x, kFirst.height - 1 - p.y});
        platform::desktop::clearEventLog();
    }
    // Visible overlay windows at the effects' level, in creation order.
    static std::vector<PFOverlayWindow*> overlays() {
        std::vector<PFOverlayWindow*> found;
        for (auto* w : platform::ui::Window::windowList())
            if (auto* o = dynamic_cast<PFOverlayWindow*>(w); o && o->isVisible() && o->level() == kPFOverlayWindowLevel)
                found.push_back(o);
        return found;
    }
    static std::vector<std::uint32_t> hotKeyCodes() {
        std::vector<std::uint32_t> codes;
        for (const auto& k : platform::desktop::registeredHotKeys()) codes.push_back(k.keyCode);
        return codes;
    }
    static platform::Value::Dictionary settings(std::initializer_list<std::pair<const std::string, platform::Value>> entries) {
        return platform::Value::Dictionary(entries);
    }
};
