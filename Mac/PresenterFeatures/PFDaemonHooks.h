#pragma once

// Installs the calls by which the device layer below reaches the effects controller and the
// presentation monitor (PZDeviceUIHooks, ZR1B04EffectsHooks). The application runs it at start-up.
void PFInstallDaemonHooks();
