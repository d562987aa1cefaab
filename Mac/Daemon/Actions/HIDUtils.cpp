#include "Actions/HIDUtils.h"

#include <utility>

namespace {

// The application's string tables translate these keys; without a translation a key shows itself.
std::string localizedString(const std::string& key) { return key; }

// gcc 12 at -O2/-O3 takes the string assignments and concatenations below for copies of more than
// half the address space (false overflow and overlap reports inside the standard library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::map<std::int32_t, std::string> usageKeys() {
    std::map<std::int32_t, std::string> keys;
    for (int i = 0; i < 26; ++i) keys[0x04 + i] = std::string(1, static_cast<char>('A' + i));
    for (int i = 0; i < 9; ++i) keys[0x1E + i] = std::string(1, static_cast<char>('1' + i));
    keys[0x27] = "0";
    const std::pair<std::int32_t, const char*> named[] = {
        {0x28, "⌤"},  {0x29, "⎋"},  {0x2A, "⌫"}, {0x2B, "⇥"},         {0x2C, "Space"},        {0x2D, "-"},
        {0x2E, "="},  {0x2F, "["},  {0x30, "]"}, {0x31, "\\"},        {0x32, "#"},            {0x33, ";"},
        {0x34, "'"},  {0x35, "`"},  {0x36, ","}, {0x37, "."},         {0x38, "/"},            {0x39, "Caps Lock"},
        {0x46, "PrintScreen"},      {0x47, "Scroll Lock"},            {0x48, "Pause"},        {0x49, "Insert"},
        {0x4A, "↖"},  {0x4B, "⇞"},  {0x4C, "⌦"}, {0x4D, "↘"},         {0x4E, "⇟"},            {0x4F, "→"},
        {0x50, "←"},  {0x51, "↓"},  {0x52, "↑"}, {0x53, "Num Lock"},  {0x54, "/"},            {0x55, "*"},
        {0x56, "-"},  {0x57, "+"},  {0x58, "⏎"}, {0x62, "Keypad 0"},  {0x63, "."},            {0x64, "\\"},
        {0x65, "Application"},      {0x66, "Power"},                  {0x67, "="},            {0x74, "Execute"},
        {0x75, "Help"},             {0x76, "Menu"},                   {0x77, "Select"},       {0x78, "Stop"},
        {0x79, "Again"},            {0x7A, "Undo"},                   {0x7B, "Cut"},          {0x7C, "Copy"},
        {0x7D, "Paste"},            {0x7E, "Find"},                   {0x7F, "Mute"},         {0x80, "Volume Up"},
        {0x81, "Volume Down"},      {0x82, "Locking Caps Lock"},      {0x83, "Locking Num Lock"},
        {0x84, "Locking Scroll Lock"},                                {0x85, "Comma"},        {0x86, "Equal Sign"},
        {0x99, "Alternate Erase"},  {0x9A, "SysReq/Attention"},       {0x9B, "Cancel"},       {0x9C, "Clear"},
        {0x9D, "Prior"},            {0x9E, "↩"},                      {0x9F, "Separator"},    {0xA0, "Out"},
        {0xA1, "Oper"},             {0xA2, "Clear/Again"},            {0xA3, "CrSel/Props"},  {0xA4, "ExSel"},
        {0xE0, "⌃"},  {0xE1, "⇧"},  {0xE2, "⌥"}, {0xE3, "⌘"},         {0xE4, "⌃"},            {0xE5, "⇧"},
        {0xE6, "⌥"},  {0xE7, "⌘"},
    };
    for (const auto& [usage, key] : named) keys[usage] = key;
    for (int i = 0; i < 12; ++i) keys[0x3A + i] = "F" + std::to_string(1 + i);
    for (int i = 0; i < 12; ++i) keys[0x68 + i] = "F" + std::to_string(13 + i);
    for (int i = 0; i < 9; ++i) keys[0x59 + i] = "Keypad " + std::to_string(1 + i);
    return keys;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::map<std::int32_t, std::string> HIDUtils::getHIDUsageNames() {
    auto names = usageKeys();
    for (auto& [usage, key] : names) key = localizedString(key);
    return names;
}

std::string HIDUtils::getDisplayedKeyCombinationWithModifiers(const platform::Value& modifiers,
                                                              std::int32_t keyHIDCode) {
    const auto names = getHIDUsageNames();
    auto key = names.find(keyHIDCode);
    if (key == names.end()) return localizedString("KeystrokeNone");
    std::string text;
    if (modifiers.isArray())
        for (const auto& m : modifiers.array()) {
            auto it = names.find(static_cast<std::int32_t>(m.integerValue()));
            if (it != names.end()) text += it->second;
        }
    return text + key->second;
}
