#include "UI/PZMessageBox.h"

#include "UI/PZClearOfTimerWindow.h"
#include "Utils/TamberAdditions.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::ui::Button;
using platform::ui::TextField;
using platform::ui::Window;

namespace {

constexpr double kBoxWidth = 380, kBoxHeight = 170;

platform::AttributedString styledBoxText(const std::string& text, const platform::TextAttributes& attributes) {
    return platform::AttributedString{text, {{0, text.size(), attributes}}};
}

std::unique_ptr<Window> boxWindow() {
    auto w = std::make_unique<Window>(platform::Rect{{0, 0}, kBoxWidth, kBoxHeight}, Window::kBorderlessStyle,
                                      Window::kBufferedBacking, false);
    w->setBackgroundColor(vornSilverColor());
    w->setContentView(std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, kBoxWidth, kBoxHeight}));
    w->center();
    return w;
}

std::shared_ptr<TextField> messageField(Window& w) {
    auto field = TextField::label({{24, 70}, kBoxWidth - 48, 76}, "");
    field->setAlignment(platform::TextAlignment::Center);
    field->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    w.contentView()->addSubview(field);
    return field;
}

std::shared_ptr<Button> boxButton(Window& w, platform::Rect frame, platform::Color fill) {
    auto b = std::make_shared<Button>(frame);
    b->buttonCell().setBackgroundColor(fill);
    b->buttonCell().setBordered(false);
    w.contentView()->addSubview(b);
    return b;
}

}  // namespace

PZMessageBox::PZMessageBox() {
    // One centred paragraph style for all three.
    const platform::ParagraphStyle centred{platform::TextAlignment::Center};
    titleAttributes_ = {platform::Font{"BrownPro-Bold", 18}, vornDarkGreyColor(), std::nullopt, std::nullopt,
                        centred};
    buttonAttributesDarkGrey_ = {platform::Font{"BrownPro-Bold", 14}, vornDarkGreyColor(), std::nullopt,
                                 std::nullopt, centred};
    buttonAttributesWhite_ = {platform::Font{"BrownPro-Bold", 14}, platform::Color::grey(1, 1), std::nullopt,
                              std::nullopt, centred};
}

PZMessageBox::~PZMessageBox() = default;

void PZMessageBox::load() {
    oneButton_ = boxWindow();
    title1_ = messageField(*oneButton_);
    box1First_ = boxButton(*oneButton_, {{(kBoxWidth - 160) / 2, 20}, 160, 36}, vornNeonYellowColor());
    box1First_->setAction([this](platform::ui::Control&) { buttonPressed(); });

    twoButton_ = boxWindow();
    title2_ = messageField(*twoButton_);
    box2First_ = boxButton(*twoButton_, {{24, 20}, 156, 36}, vornNeonYellowColor());
    box2Second_ = boxButton(*twoButton_, {{kBoxWidth - 180, 20}, 156, 36}, vornDarkGreyThreeColor());
    box2First_->setAction([this](platform::ui::Control&) { buttonPressed(); });
    box2Second_->setAction([this](platform::ui::Control&) { button2Pressed(); });
    using Clear = PZClearOfTimerWindow;
    oneButtonClear_ = std::make_unique<Clear>(*oneButton_, Clear::Way::WhereCovered);
    twoButtonClear_ = std::make_unique<Clear>(*twoButton_, Clear::Way::WhereCovered);
    windowDidLoad();
}

void PZMessageBox::windowDidLoad() {
    assignValues();
}

int PZMessageBox::showMessageboxWithText(const std::string& message, const std::string& button) {
    numberOfButtons_ = 1;
    titleString_ = styledBoxText(message, titleAttributes_);
    button1String_ = styledBoxText(button, buttonAttributesDarkGrey_);
    return show(1);
}

int PZMessageBox::showMessageboxWithText(const std::string& message, const std::string& button1,
                                         const std::string& button2) {
    numberOfButtons_ = 2;
    titleString_ = styledBoxText(message, titleAttributes_);
    button1String_ = styledBoxText(button1, buttonAttributesDarkGrey_);
    button2String_ = styledBoxText(button2, buttonAttributesWhite_);
    return show(2);
}

int PZMessageBox::show(int buttons) {
    if (!oneButton_)
        load();
    else
        assignValues();  // a box shown again shows the new texts
    return platform::ui::runModalForWindow(buttons == 2 ? *twoButton_ : *oneButton_);
}

void PZMessageBox::assignValues() {
    if (numberOfButtons_ == 2) {
        title2_->setAttributedStringValue(titleString_);
        box2First_->setAttributedTitle(button1String_);
        box2Second_->setAttributedTitle(button2String_);
    } else if (numberOfButtons_ == 1) {
        title1_->setAttributedStringValue(titleString_);
        box1First_->setAttributedTitle(button1String_);
    }
}

void PZMessageBox::buttonPressed() {
    platform::ui::stopModalWithCode(0);
    oneButton_->orderOut();
    twoButton_->orderOut();
}

void PZMessageBox::button2Pressed() {
    platform::ui::stopModalWithCode(1);
    oneButton_->orderOut();
    twoButton_->orderOut();
}
