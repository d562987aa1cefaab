#include "Actions/ZRClickActions.h"

#include <cctype>
#include <chrono>
#include <filesystem>

#include "Actions/ZRActionRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"

using platform::Value;
namespace desktop = platform::desktop;

ZRClickActionsInclusion::ZRClickActionsInclusion() = default;

namespace {

constexpr std::int32_t kLeftClickControl = 0x50;

Value openData(const char* name, const char* key) {
    return Value::Dictionary{{"name", name}, {key, ""}};
}

// "click" read as the unsigned number it is stored as; absent reads 0.
bool isPlainLeftClick(const Value& data) {
    if (!data.isDictionary()) return false;
    const Value* click = data.find("click");
    return !click || static_cast<std::uint32_t>(click->integerValue()) == 0;
}

}  // namespace

Value ZROpenFileAction::defaultAssignmentDataForTask(std::int32_t) {
    return openData("openFile", "path");
}
Value ZROpenFolderAction::defaultAssignmentDataForTask(std::int32_t) {
    return openData("openFolder", "path");
}
Value ZROpenApplicationAction::defaultAssignmentDataForTask(std::int32_t) {
    return openData("openApplication", "path");
}
Value ZROpenWebpageAction::defaultAssignmentDataForTask(std::int32_t) {
    return openData("openWebpage", "URL");
}

Value ZRClickAction::defaultAssignmentDataForTask(std::int32_t) {
    return Value::Dictionary{{"name", "click"}, {"click", 0}};
}

Value ZRClickAction::defaultAssignmentDataForDirection(const Value& direction) {
    return Value::Dictionary{{"name", "click"}, {"click", 0}, {"direction", direction}};
}

bool ZRClickAction::remapOverrideToControlID(std::int32_t* controlId, const Value& data) {
    if (!isPlainLeftClick(data)) return false;
    if (controlId) *controlId = kLeftClickControl;
    return true;
}

Value ZRAdvancedClickAction::defaultAssignmentDataForTask(std::int32_t) {
    return Value::Dictionary{{"name", "advancedClick"}, {"click", 0}, {"modifiers", Value::Array{}}};
}

Value ZRAdvancedClickAction::defaultAssignmentDataForDirection(const Value& direction) {
    return Value::Dictionary{
        {"name", "advancedClick"}, {"click", 0}, {"modifiers", Value::Array{}}, {"direction", direction}};
}

bool ZRAdvancedClickAction::remapOverrideToControlID(std::int32_t* controlId, const Value& data) {
    if (!isPlainLeftClick(data)) return false;
    const Value* modifiers = data.find("modifiers");
    if (modifiers && !modifiers->array().empty()) return false;
    if (controlId) *controlId = kLeftClickControl;
    return true;
}

namespace {

constexpr std::uint32_t kLeftButton = 0, kRightButton = 1, kCenterButton = 2;

void postMouse(desktop::EventTap tap, desktop::SourceKind source, std::uint32_t type, std::uint32_t button,
               std::uint64_t flags = 0) {
    auto event = desktop::createMouseEvent(source, type, desktop::createNullEvent().location, button);
    event.atPointer = true;
    event.flags |= flags;
    desktop::postEvent(tap, event);
}

std::string stringFor(const Value& data, const char* key) {
    const Value* v = data.find(key);
    return v && v->isString() ? v->string() : std::string();
}

// Modifier usage to event flag: left control, shift, option, command; others add nothing.
std::uint64_t flagForModifierUsage(std::int64_t usage) {
    switch (usage) {
        case 224: return desktop::EventFlag::Control;
        case 225: return desktop::EventFlag::Shift;
        case 226: return desktop::EventFlag::Option;
        case 227: return desktop::EventFlag::Command;
        default: return 0;
    }
}

}  // namespace

void ZRClickAction::executeActionKeyPress(const Value& data, ZROrlentaDevice*, bool pressed, std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    // A release comes without data and keeps the click type of the press.
    if (!data.isNull()) {
        const Value* click = data.find("click");
        clickType_ = click ? static_cast<std::int32_t>(click->integerValue()) : 0;
    }
    performClick(clickType_, pressed, static_cast<std::uint64_t>(static_cast<std::int64_t>(eventFlags_)));
}

void ZRClickAction::performClick(std::int32_t clickType, bool pressed, std::uint64_t flags) {
    const platform::Point location = desktop::createNullEvent().location;
    if (clickType == 1 || clickType == 2) {
        // Double and triple clicks are complete at the press.
        if (!pressed) return;
        auto event = desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::LeftMouseDown, location,
                                               kLeftButton);
        event.atPointer = true;
        event.flags |= flags;
        desktop::postEvent(desktop::EventTap::HID, event);
        event.type = desktop::EventType::LeftMouseUp;
        desktop::postEvent(desktop::EventTap::HID, event);
        for (int state = 2; state <= clickType + 1; ++state) {
            platform::clock().sleepFor(std::chrono::milliseconds(50));
            event.setIntegerField(desktop::EventField::MouseClickState, state);
            event.type = desktop::EventType::LeftMouseDown;
            desktop::postEvent(desktop::EventTap::HID, event);
            event.type = desktop::EventType::LeftMouseUp;
            desktop::postEvent(desktop::EventTap::HID, event);
        }
        return;
    }
    const bool right = clickType == 3;
    const std::uint32_t type = right ? (pressed ? desktop::EventType::RightMouseDown : desktop::EventType::RightMouseUp)
                                     : (pressed ? desktop::EventType::LeftMouseDown : desktop::EventType::LeftMouseUp);
    auto event = desktop::createMouseEvent(desktop::SourceKind::None, type, location, right ? kRightButton : kLeftButton);
    event.atPointer = true;
    event.flags |= flags;
    desktop::postEvent(desktop::EventTap::Session, event);
}

void ZRAdvancedClickAction::executeActionKeyPress(const Value& data, ZROrlentaDevice* device, bool pressed,
                                                  std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    if (!data.isNull()) {
        const Value* m = data.find("modifiers");
        modifiers_ = m ? *m : Value();
    }
    // Flags are only ever added within one handler.
    std::uint64_t flags = static_cast<std::uint32_t>(eventFlags());
    if (modifiers_.isArray())
        for (const auto& usage : modifiers_.array()) flags |= flagForModifierUsage(usage.integerValue());
    setEventFlags(static_cast<std::int32_t>(flags));
    ZRClickAction::executeActionKeyPress(data, device, pressed, controlId);
}

void ZRActionMiddleClick::executeActionKeyPress(const Value&, ZROrlentaDevice*, bool pressed, std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    postMouse(desktop::EventTap::HID, desktop::SourceKind::HIDSystemState,
              pressed ? desktop::EventType::OtherMouseDown : desktop::EventType::OtherMouseUp, kCenterButton);
}

void ZRActionRightClick::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    postMouse(desktop::EventTap::HID, desktop::SourceKind::HIDSystemState, desktop::EventType::RightMouseDown,
              kRightButton);
    postMouse(desktop::EventTap::HID, desktop::SourceKind::HIDSystemState, desktop::EventType::RightMouseUp,
              kRightButton);
}

void ZROpenFileAction::executeAction(const Value& data, ZROrlentaDevice*, std::int32_t) {
    const std::string path = stringFor(data, "path");
    if (!path.empty()) desktop::workspaceOpenFile(path);
}

void ZROpenFolderAction::executeAction(const Value& data, ZROrlentaDevice*, std::int32_t) {
    const std::string path = stringFor(data, "path");
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_directory(platform::hostPath(path), ec)) desktop::workspaceOpenFile(path);
}

void ZROpenApplicationAction::executeAction(const Value& data, ZROrlentaDevice*, std::int32_t) {
    std::string path = stringFor(data, "path");
    if (path.empty()) return;
    // A bare application name is looked for in the local applications folder.
    if (path.find('/') == std::string::npos) path = "/Applications/" + path;
    desktop::workspaceLaunchApplication(path);
}

std::string webpageAddressForText(const std::string& text) {
    if (text.empty()) return {};
    for (unsigned char c : text)
        if (std::isspace(c) || std::iscntrl(c)) return {};  // not an address
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":"; "host:8080" is a port.
    std::size_t i = 0;
    if (std::isalpha(static_cast<unsigned char>(text[0]))) {
        i = 1;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                                   text[i] == '-' || text[i] == '.'))
            ++i;
        if (i < text.size() && text[i] == ':' &&
            (i + 1 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 1]))))
            return text;
    }
    return "http://" + text;
}

void ZROpenWebpageAction::executeAction(const Value& data, ZROrlentaDevice*, std::int32_t) {
    const std::string address = webpageAddressForText(stringFor(data, "URL"));
    if (!address.empty()) desktop::workspaceOpenURL(address);
}

namespace {
const RegisterAction clickRegistrations[] = {
    {actionClass<ZRActionMiddleClick>(), 58},    {actionClass<ZROpenFileAction>(), 69},
    {actionClass<ZROpenFolderAction>(), 70},     {actionClass<ZROpenWebpageAction>(), 71},
    {actionClass<ZRActionRightClick>(), 152},    {actionClass<ZRClickAction>(), 605},
    {actionClass<ZRAdvancedClickAction>(), 606}, {actionClass<ZROpenApplicationAction>(), 607},
};
}  // namespace
