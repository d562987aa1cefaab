#include "Actions/VelmoraKeystrokeCaptureTextFieldView.h"

#include <algorithm>

#include "Actions/HIDUtils.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/EventDispatch.h"

namespace desktop = platform::desktop;
namespace ui = platform::ui;

namespace {

// The field whose capture runs; the tap callback, which gets no field, serves this one.
VelmoraKeystrokeCaptureTextFieldView* sServedField = nullptr;

constexpr std::uint32_t kKeyboardPage = 7;

bool isMatchedUsage(std::uint32_t usage) { return (usage >= 4 && usage <= 164) || (usage >= 224 && usage <= 231); }

}  // namespace

VelmoraKeystrokeCaptureTextFieldView::VelmoraKeystrokeCaptureTextFieldView()
    : HIDModifiers_{224, 225, 226, 227, 228, 229, 230, 231},
      self_(std::make_shared<VelmoraKeystrokeCaptureTextFieldView*>(this)) {}

VelmoraKeystrokeCaptureTextFieldView::~VelmoraKeystrokeCaptureTextFieldView() { deInit(); }

void VelmoraKeystrokeCaptureTextFieldView::performNextTurn(void (VelmoraKeystrokeCaptureTextFieldView::*step)()) {
    std::weak_ptr<VelmoraKeystrokeCaptureTextFieldView*> weak = self_;
    platform::RunLoop::main()->perform([weak, step] {
        if (auto field = weak.lock()) ((*field)->*step)();
    });
}

void VelmoraKeystrokeCaptureTextFieldView::setEnableKeyCapture(bool enable) {
    enableKeyCapture_ = enable;
    if (enable) {
        if (!eventMonitorMouse_)
            eventMonitorMouse_ = desktop::addLocalMonitor(
                desktop::eventMaskBit(desktop::EventType::LeftMouseDown),
                [weak = std::weak_ptr<VelmoraKeystrokeCaptureTextFieldView*>(self_)](const desktop::Event& e) {
                    if (auto field = weak.lock()) return (*field)->mouseDown(e);
                    return std::optional<desktop::Event>(e);
                });
        // The same for the clicks the window system gives the application's windows.
        if (!windowMonitorMouse_)
            windowMonitorMouse_ = ui::addLocalMonitorForEvents(
                ui::eventMask(ui::EventType::LeftMouseDown),
                [weak = std::weak_ptr<VelmoraKeystrokeCaptureTextFieldView*>(self_)](const ui::Event& e) {
                    if (auto field = weak.lock())
                        (*field)->mouseDown(desktop::createMouseEvent(desktop::SourceKind::None,
                                                                      desktop::EventType::LeftMouseDown,
                                                                      e.screenLocation, 0));
                    return std::optional<ui::Event>(e);
                });
        return;
    }
    if (windowMonitorMouse_) {
        ui::removeMonitor(windowMonitorMouse_);
        windowMonitorMouse_ = 0;
    }
    if (eventMonitorMouse_) {
        desktop::removeMonitor(eventMonitorMouse_);
        eventMonitorMouse_ = 0;
        stopKeyboardCallbacks();
        endCaptureForDelegate();
    }
}

void VelmoraKeystrokeCaptureTextFieldView::endCaptureForDelegate() {
    if (auto d = delegate()) {
        capturingKeystroke_ = false;
        d->textEditingDidEnd();
    }
}

std::optional<desktop::Event> VelmoraKeystrokeCaptureTextFieldView::mouseDown(const desktop::Event& event) {
    const auto x = static_cast<long long>(event.location.x - frame_.origin.x);
    const auto y = static_cast<long long>(event.location.y - frame_.origin.y);
    const bool inside = x >= 0 && x < static_cast<long long>(frame_.width) && y >= 0 &&
                        y < static_cast<long long>(frame_.height);
    if (inside) {
        if (!stringValue().empty()) {
            prevValue_ = stringValue();
            customFormatter_.setStringValue("");
        }
        editable_ = selectable_ = true;
        editing_ = true;
        performNextTurn(&VelmoraKeystrokeCaptureTextFieldView::startKeyboardCallbacks);
        if (auto d = delegate()) {
            capturingKeystroke_ = true;
            d->textFieldWasClicked();
        }
    } else {
        performNextTurn(&VelmoraKeystrokeCaptureTextFieldView::stopKeyboardCallbacks);
        endCaptureForDelegate();
    }
    return event;
}

void VelmoraKeystrokeCaptureTextFieldView::setDisplayedKeyCombinationWithModifiers(
    const std::vector<std::int32_t>& modifiers, std::int32_t keyHIDCode) {
    platform::Value::Array array(modifiers.begin(), modifiers.end());
    comboDescription_ = HIDUtils::getDisplayedKeyCombinationWithModifiers(array, keyHIDCode);
    customFormatter_.setStringValue(comboDescription_);
    editable_ = selectable_ = false;
    editing_ = false;
    performNextTurn(&VelmoraKeystrokeCaptureTextFieldView::stopKeyboardCallbacks);
}

void VelmoraKeystrokeCaptureTextFieldView::restoreItsValue() {
    if (!prevValue_.empty() && stringValue().empty()) customFormatter_.setStringValue(prevValue_);
    stopKeyboardCallbacks();
    editable_ = selectable_ = false;
}

void VelmoraKeystrokeCaptureTextFieldView::insertText(const std::string& text) {
    if (!editable_) return;
    const std::string proposed = stringValue() + text;
    if (customFormatter_.isPartialStringValid(proposed)) customFormatter_.setStringValue(proposed);
}

void VelmoraKeystrokeCaptureTextFieldView::deInit() {
    setEnableKeyCapture(false);
    stopKeyboardCallbacks();
    if (sServedField == this) sServedField = nullptr;
}

void VelmoraKeystrokeCaptureTextFieldView::applicationWillResignActive() {
    if (swallowingKeystroke_ || keyboardEventTap_) stopKeyboardCallbacks();
}

void VelmoraKeystrokeCaptureTextFieldView::viewDidMoveToWindow(bool hasWindow) {
    if (hasWindow) return;
    // A capture must never outlive the field's page: the keyboard would stay swallowed.
    const bool wasCapturing = editing_ || swallowingKeystroke_ || keyboardEventTap_;
    stopKeyboardCallbacks();
    editing_ = false;
    editable_ = selectable_ = false;
    if (wasCapturing && capturingKeystroke_) endCaptureForDelegate();
}

void VelmoraKeystrokeCaptureTextFieldView::startKeyboardCallbacks() {
    if (!swallowKeystrokes()) return;
    if (hidManager_) return;
    hidManager_ = desktop::openKeyboardValueMonitor(
        [weak = std::weak_ptr<VelmoraKeystrokeCaptureTextFieldView*>(self_)](std::uint32_t page, std::uint32_t usage,
                                                                           std::int64_t value) {
            if (!isMatchedUsage(usage)) return;
            if (auto field = weak.lock()) (*field)->inputValue(page, usage, value);
        });
    // The keys the window system gives the application's key window are held back too: the HID
    // values above are what records the combination.
    if (!windowMonitorKeys_)
        windowMonitorKeys_ = ui::addLocalMonitorForEvents(
            ui::eventMask(ui::EventType::KeyDown) | ui::eventMask(ui::EventType::KeyUp),
            [](const ui::Event&) { return std::optional<ui::Event>(); });
    swallowingKeystroke_ = true;
    sServedField = this;
}

bool VelmoraKeystrokeCaptureTextFieldView::swallowKeystrokes() {
    if (keyboardEventTap_) return true;
    if (!desktop::isProcessTrusted(true)) return false;
    const std::uint64_t mask = desktop::eventMaskBit(desktop::EventType::KeyDown) |
                               desktop::eventMaskBit(desktop::EventType::KeyUp) |
                               desktop::eventMaskBit(desktop::EventType::FlagsChanged);
    keyboardEventTap_ = desktop::createEventTap(desktop::EventTap::HID, mask, [](const desktop::Event&) {
        // Swallow while the served field has its tap; pass everything when no field is served.
        return !(sServedField && sServedField->keyboardEventTap_);
    });
    return keyboardEventTap_ != 0;
}

void VelmoraKeystrokeCaptureTextFieldView::removeTap() {
    if (!keyboardEventTap_) return;
    desktop::setEventTapEnabled(keyboardEventTap_, false);
    desktop::removeEventTap(keyboardEventTap_);
    keyboardEventTap_ = 0;
}

void VelmoraKeystrokeCaptureTextFieldView::stopKeyboardCallbacks() {
    removeTap();
    if (windowMonitorKeys_) {
        ui::removeMonitor(windowMonitorKeys_);
        windowMonitorKeys_ = 0;
    }
    if (hidManager_) {
        desktop::closeKeyboardValueMonitor(hidManager_);
        hidManager_ = 0;
        swallowingKeystroke_ = false;
        if (sServedField == this) sServedField = nullptr;
    }
}

void VelmoraKeystrokeCaptureTextFieldView::inputValue(std::uint32_t usagePage, std::uint32_t usage,
                                                      std::int64_t value) {
    if (usagePage != kKeyboardPage) return;
    const auto u = static_cast<std::int32_t>(usage);
    if (!editing_) {
        dictModifiersState_.clear();
        lastKeyCode_ = 0;
        return;
    }
    if (std::none_of(dictModifiersState_.begin(), dictModifiersState_.end(),
                     [](const auto& kv) { return kv.second == 1; })) {
        dictModifiersState_.clear();
        lastKeyCode_ = 0;
    }
    if (std::find(HIDModifiers_.begin(), HIDModifiers_.end(), u) != HIDModifiers_.end()) {
        dictModifiersState_[u] = value;
        return;
    }
    lastKeyCode_ = u;
    if (u == 0) return;
    std::vector<std::int32_t> modifiers;
    for (const auto& kv : dictModifiersState_) modifiers.push_back(kv.first);
    setDisplayedKeyCombinationWithModifiers(modifiers, u);
    auto d = delegate();
    if (value == 0 || !d) return;
    validKeyCombinationModifiersHIDCodes_ = modifiers;
    validKeyCombinationKeyHIDCode_ = u;
    dictModifiersState_.clear();
    d->validKeyCombination();
    capturingKeystroke_ = false;
}
