#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

// The Dock's gesture preferences, which the system offers only through a private interface: read and
// written as one dictionary, plus the Dock's own notifications. Tests script what the Dock holds and
// whether it answers, and read what was written and sent.
namespace platform::desktop {

// The stored values of the keys asked for (only those it has); none when the Dock does not answer.
std::optional<Value::Dictionary> dockCopyPreferences(const std::vector<std::string>& keys);
// False (and nothing changed) when the Dock does not answer.
bool dockSetPreferences(const Value::Dictionary& values);
void dockSendNotification(const std::string& name);

void setDockPreferences(const Value::Dictionary& values);
void setDockAnswers(bool answers);
Value::Dictionary dockPreferences();
std::vector<Value::Dictionary> dockPreferenceWrites();
std::vector<std::string> dockNotifications();
// Empty preferences, answering, nothing written or sent.
void resetDockForTesting();

}  // namespace platform::desktop
