#pragma once

// Included by the installers' programs only (each compiles it with its own test-switch definition).

#include <string>
#include <vector>

#include "installer/ScriptedClicks.h"

// The buttons a whole-program test clicks: read from $VELMORA_INSTALLER_CLICKS only in builds with
// the test switches; a release reads nothing and clicks nothing.
inline std::vector<std::string> testClicks() {
#ifdef VELMORA_TEST_SWITCHES
    return scriptedClicksFromEnvironment();
#else
    return {};
#endif
}
