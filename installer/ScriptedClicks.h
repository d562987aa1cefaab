#pragma once

#include <string>
#include <vector>

// For whole-program tests: clicks the buttons with the given labels, one after the other, each as
// soon as it is shown (a real click through the window's event path). The labels come from
// $VELMORA_INSTALLER_CLICKS, separated by ";".
std::vector<std::string> scriptedClicksFromEnvironment();
void startScriptedClicks(std::vector<std::string> labels);
