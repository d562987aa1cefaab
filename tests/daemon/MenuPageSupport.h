#pragma once

// A fixture for driving one menu page alone: the settings store, the simulated remotes and a key
// window 300 points wide holding the page at its top, as the menu window shows it.

#include <chrono>
#include <memory>

#include "Devices/PZDeviceUIRep.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuBaseControl.h"
#include "UIDeviceSupport.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"
#include "simulator/RemoteProducts.h"
#include "support/PictureCompare.h"

class MenuPageFixture : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        platform::desktop::resetForTesting();
        platform::ui::resetEventsForTesting();
        PZDeviceUIRep::resetForTesting();
    }
    void TearDown() override {
        closePageWindow();
        PZDeviceUIRep::resetForTesting();
        platform::ui::resetEventsForTesting();
        UIDeviceFixture::TearDown();
    }
    // A remote of the first model (else the second) known to the registry and made the current one.
    std::shared_ptr<PZDevice> makeCurrentRemote(bool lumenor) {
        namespace products = sim::products;
        auto& r = addRemote(lumenor ? sim::RemoteKind::Lumenor : sim::RemoteKind::Corvex,
                            lumenor ? products::kLumenorWirelessPid : products::kCorvexWirelessPid,
                            lumenor ? "/remote/lumenor" : "/remote/corvex");
        auto device = PZDeviceUIRep::sharedInstance().addDeviceForIDevice(r.device);
        PZDeviceUIRep::sharedInstance().setCurrentDevice2(device);
        return device;
    }
    // Shows the page at the top of a fresh window (slid in) and lays it out.
    void showPage(PZUserMenuBaseViewController& page, double height = 760) {
        closePageWindow();
        pageWindow = std::make_unique<platform::ui::Window>(platform::Rect{{0, 0}, 300, height},
                                                            platform::ui::Window::kBorderlessStyle,
                                                            platform::ui::Window::kBufferedBacking, false);
        auto content = std::make_shared<platform::ui::View>();
        pageWindow->setContentView(content);
        usePZMenuTimerFieldEditor(*pageWindow);
        auto view = page.view();
        content->addSubview(view);
        content->addConstraints({view->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor()),
                                 view->topAnchor().constraintEqualToAnchor(content->topAnchor())});
        pageWindow->makeKeyAndOrderFront();
        page.menuWillSlideIn();
        relayout();
        page.menuDidSlideIn();
    }
    // Pages outlive the window: their views leave it before it goes.
    void closePageWindow() {
        if (!pageWindow) return;
        const auto shown = pageWindow->contentView()->subviews();
        for (const auto& v : shown) v->removeFromSuperview();
        pageWindow.reset();
    }
    void relayout() { pageWindow->contentView()->layoutSubtreeIfNeeded(); }
    void slideOut(PZUserMenuBaseViewController& page) {
        page.menuWillSlideOut();
        page.menuDidSlideOut();
    }
    // The page's picture (the window cut to the page's height) against its reference, once the
    // switches' knobs have ended their 0.1 s slides.
    std::string comparePagePicture(PZUserMenuBaseViewController& page, const std::string& name) {
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
        relayout();
        platform::ui::Image shot = pageWindow->picture(1);
        const int h = int(page.view()->frame().height);
        if (h > 0 && h < shot.height) {
            shot.rgba.resize(std::size_t(shot.width) * std::size_t(h) * 4);
            shot.height = h;
        }
        return picture_compare::compareWithReference(shot, "daemon", name, 48, 400);
    }
    // The pointer moves onto the view, then clicks (rows act only once the pointer is over them).
    static bool click(const platform::ui::View& view, std::optional<platform::Point> at = std::nullopt) {
        return platform::ui::moveMouseToView(view, at) && platform::ui::clickView(view, at);
    }
    static platform::Value userSetting(const char* key) {
        auto s = PZSettings::sharedInstance().userSettings();
        return s ? s->objectForKey(key) : platform::Value();
    }

    std::unique_ptr<platform::ui::Window> pageWindow;
};
