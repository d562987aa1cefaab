#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/RaisedRights.h"

#include "platform/core/Value.h"

// The installer's access to the shared options file: the choices it leaves for the application,
// which runs as the user and takes them over at its first start.
inline constexpr const char* kVLSettingsFolder = "/Users/Shared/.vornshrd";
inline constexpr const char* kVLSettingsPath = "/Users/Shared/.vornshrd/com.velmora.presenter.plist";
inline constexpr const char* kVLOptInKey = "OptInKey";
inline constexpr const char* kVLPrivacyPolicyVersionKey = "Privacy Policy Version";
inline constexpr const char* kVLAnalyticOptionTrackerKey = "Analytic Option Tracker";

class VLSettings {
  public:
    // The one object, loaded from the file on first use.
    static VLSettings& settings();
    // The installing user, whose folder an earlier installer made (it is taken over for root; any
    // other user's folder is refused). Set before the first use.
    static void setOwningUser(const std::string& userName);
    // Drops the object so the next use reads the (test's) root afresh.
    static void resetForTesting();
    // Called between the folder's opening and its changes (tests widen races there).
    static void setFolderOpenedHookForTesting(std::function<void()> hook);
    // Called right after an entry in the folder's place was moved out of it (tests act as the entry's
    // owner there).
    static void setMovedAsideHookForTesting(std::function<void()> hook);
    // Called after each look at the folder's place, before the installer acts on what it saw (tests
    // change the place there).
    static void setLookedHookForTesting(std::function<void()> hook);
    // How often the folder's place is looked at again when it changed under the installer.
    static constexpr int kFolderRounds = 8;
    // The longest options file read; a longer one reads as unusable.
    static constexpr std::size_t kMaximumFileSize = 1 << 20;

    bool optIn() const;
    void setOptIn(bool optIn);
    std::optional<std::string> privacyVersion() const;
    void setPrivacyVersion(const std::string& version);
    std::uint64_t analyticOptionTracker() const;
    void setAnalyticOptionTracker(std::uint64_t tracker);
    void incrementAnalyticOptionTracker();
    // Writes the whole dictionary (foreign keys included) into the folder opened at creation. False
    // when it could not be written (no usable folder).
    bool saveSettings();

    // A choice as the window flow records it: version, tracker + 1, choice, save.
    bool recordChoice(bool optIn, const std::string& privacyVersion);
    // Whether the stored version is this text (a missing or non-text value never matches).
    bool privacyVersionMatches(const std::string& version) const;

    const platform::Value::Dictionary& dictionary() const { return dictionary_; }

  private:
    VLSettings();
    void initOnce();
    platform::Value::Dictionary dictionary_;
    platform::raised::UniqueFd folder_;
};
