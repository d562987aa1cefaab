#include "PZCursorControl.h"

#include "PFPresenterFeatureController.h"
#include "platform/core/Log.h"
#include "platform/ui/Controls.h"

PZCursorControl& PZCursorControl::sharedInstance() {
    // Built under the static's own once-only guard; what it uses is set up first, so it also goes last.
    static PZCursorControl instance;
    return instance;
}

PZCursorControl::PZCursorControl() {
    PFPresenterFeatureController::instance();
    composeCursorWindow();
}

void PZCursorControl::composeCursorWindow() {
    auto image = platform::ui::imageNamed("Cursor-Normal");
    if (!image) platform::log(platform::LogLevel::Error, "Cursor window: no \"Cursor-Normal\" picture");
    const double width = image ? image->width : 0;
    const double height = image ? image->height : 0;
    const platform::Rect frame{{0, 0}, width, height};
    auto imageView = std::make_shared<platform::ui::ImageView>(frame);
    imageView->setImage(std::move(image));
    mCursorWindow = std::make_unique<PFOverlayWindow>(frame, platform::ui::Window::kBorderlessStyle,
                                                      platform::ui::Window::kBufferedBacking, false);
    auto content = std::make_shared<platform::ui::View>(frame);
    mCursorWindow->setContentView(content);
    content->addSubview(imageView);
    mCursorWindow->setFrame(frame, false);
    mCursorWindow->setLevel(kCursorWindowLevel);
    mCursorWindow->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    mCursorWindow->setAlphaValue(1);
    mCursorWindow->setIsVisible(false);
}
