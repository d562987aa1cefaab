#include "Actions/AppleScriptRunner.h"

#include <string>

#include "Actions/IOHIDSystemUtils.h"
#include "platform/desktop/Events.h"

void AppleScriptRunner::PostModifiers(const platform::Value& modifiers, std::uint8_t postUp) {
    if (!modifiers.isArray()) return;
    for (const auto& m : modifiers.array()) {
        const char* word = "";
        switch (IOHIDSystemUtils::HIDTokVC(static_cast<std::uint8_t>(m.integerValue()))) {
            case 55: word = "Command"; break;
            case 56: word = "Shift"; break;
            case 58: word = "Option"; break;
            case 59: word = "Control"; break;
            default: break;  // right-hand modifiers and caps lock have no word: the script does nothing
        }
        std::string script = "tell application \"System Events\" key ";
        script += postUp ? "up " : "down ";
        script += word;
        platform::desktop::runAppleScript(script);
    }
}
