#pragma once

#include <functional>

// What the presenter-key bridge asks of the effects controller beyond the device objects' calls
// (PZDeviceUIHooks): the effects live in a layer above this library, which installs these calls when
// it starts. Until then each call does nothing and the questions answer NO. Tests install their own.
// Posted by the effects controller on the process's default centre whenever a frozen effect ends,
// however it ends (a click or a key anywhere, the status button, the remote, another effect).
inline constexpr const char* kFrozenEffectEndedNotification = "ZRFrozenEffectEndedNotification";

struct ZR1B04EffectsHooks {
    // An effect stays frozen on the screen after its button was released.
    static std::function<bool()>& frozenFeature();
    // Freezes (true) or ends a frozen effect (false); answers whether the effect stays frozen.
    static std::function<bool(bool)>& freezeHighlight();
    static std::function<void()>& recenterHighlight();
    // A presenter remote that shows effects (not a Corvex) has arrived: its effects may be asked for soon.
    static std::function<void()>& prepareEffects();
    // A remote known from an earlier run shows effects: their preparation may be done before any
    // remote arrives.
    static std::function<void()>& warmEffects();
    // At start-up (main loop): calls warmEffects when the remotes listed in the device information
    // include one that shows effects (a Lumenor). A Corvex shows none.
    static void warmEffectsForKnownRemotes();
    static void reset();
};
