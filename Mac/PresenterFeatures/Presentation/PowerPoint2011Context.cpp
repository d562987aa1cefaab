#include "Presentation/PowerPoint2011Context.h"

namespace scripting = platform::desktop::scripting;
using platform::Rect;

std::shared_ptr<PowerPoint2011Context> PowerPoint2011Context::create(
    const platform::desktop::RunningApplication& app) {
    auto context = std::make_shared<PowerPoint2011Context>(app);
    if (!context->app_->respondsTo("presentations")) return nullptr;
    return context;
}

PowerPoint2011Context::PowerPoint2011Context(const platform::desktop::RunningApplication& app)
    : ScriptingBridgeContext(app),
      app_(scripting::ScriptedApplication::withProcessIdentifier(app.processIdentifier)) {
    makeSerialQueue("com.velmora.powerpoint2011Context");
}

Rect PowerPoint2011Context::screenWithSize(double width, double height, const ScreenFrames& screens) {
    Rect found;
    for (const auto& s : screens)
        if (s.width == width && s.height == height) found = s;
    return found;
}

void PowerPoint2011Context::audienceScreenBounds(std::function<void(std::optional<Rect>)> done) {
    runScan<Rect>(
        [app = app_, screens = currentScreenFrames()] {
            auto presentation = app->activePresentation();
            scripting::SlideShowWindow window;
            if (presentation && presentation->slideShowWindow) window = *presentation->slideShowWindow;
            return screenWithSize(window.width, window.height, screens);
        },
        std::move(done));
}
