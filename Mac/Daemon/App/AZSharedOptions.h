#pragma once

// The installer's choices in the shared options file, taken into the application's settings at
// start-up: everything on the first run, later only a new analytics choice and the new-feature flag.
inline constexpr const char* kAZSharedOptionsPath = "/Users/Shared/.vornshrd/com.velmora.presenter.plist";
inline constexpr const char* kAZAnalyticOptionTrackerKey = "Analytic Option Tracker";
inline constexpr const char* kAZOptInKey = "OptInKey";

// Whether this is the first run (the first-run setting, registered YES).
bool AZIsFirstRun();
// The first-run import (new installation id and settings version, the installer's options, then the
// first run is over) or the later-run import with the legacy settings migration.
void AZImportSharedOptions(bool firstRun);
