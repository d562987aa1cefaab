#include "Actions/ZRClickActions.h"

#include "Actions/ZRActionRegistry.h"

using platform::Value;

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
const RegisterAction registrations[] = {
    {actionClass<ZRActionMiddleClick>(), 58},    {actionClass<ZROpenFileAction>(), 69},
    {actionClass<ZROpenFolderAction>(), 70},     {actionClass<ZROpenWebpageAction>(), 71},
    {actionClass<ZRActionRightClick>(), 152},    {actionClass<ZRClickAction>(), 605},
    {actionClass<ZRAdvancedClickAction>(), 606}, {actionClass<ZROpenApplicationAction>(), 607},
};
}  // namespace
