#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Velmora::VDeviceMgr::VUpdater {

// One run of the updater tool as named text parameters that become its command line.
class IExternalSoftwareUpdaterSession {
  public:
    virtual ~IExternalSoftwareUpdaterSession() = default;
    virtual std::uint32_t GetSessionId() const = 0;
    virtual std::string GetCommandLineArguments() const = 0;
    virtual std::string GetUpdaterPath() const = 0;
    virtual void SetParameter(const std::string& key, const std::string& value) = 0;
    // Nothing happens when skipIfEmpty is set and the value is empty.
    virtual void SetParameter(const std::string& key, const std::string& value, bool skipIfEmpty) = 0;
    virtual void SetParameter(const std::string& key, const std::vector<std::string>& values) = 0;
    virtual void SetParameter(const std::string& key, const std::vector<std::string>& values, bool skipIfEmpty) = 0;
    // Whether every value can travel as exactly one argument; otherwise why not.
    virtual bool CanPassParameters(std::string* problem) const = 0;
};

class VDemaluSession : public IExternalSoftwareUpdaterSession {
  public:
    VDemaluSession() = default;
    explicit VDemaluSession(std::uint32_t sessionId) : sessionId_(sessionId) {}

    // A session whose tool is "<application folder>/VornPresentationUpdater.app", with "contextId",
    // "osBit" and "osFlag" already set.
    static std::unique_ptr<VDemaluSession> CreateInstance(std::uint32_t sessionId);
    // The folder holding the running application's bundle; empty when the bundle has no location.
    static std::string GetApplicationFolderPath();
    // The updater tool's bundle beside it.
    static std::string GetUpdaterBundlePath();

    std::uint32_t GetSessionId() const override { return sessionId_; }
    // "/key value " per scalar in byte order of the keys, then per list element; a value with a
    // blank is put in double quotes. An empty value cannot travel and is left out (the tool would
    // pair every later key with the wrong value); CanPassParameters refuses such a session.
    std::string GetCommandLineArguments() const override;
    std::string GetUpdaterPath() const override { return updaterPath_; }
    void SetParameter(const std::string& key, const std::string& value) override { scalars_[key] = value; }
    void SetParameter(const std::string& key, const std::string& value, bool skipIfEmpty) override;
    void SetParameter(const std::string& key, const std::vector<std::string>& values) override { lists_[key] = values; }
    void SetParameter(const std::string& key, const std::vector<std::string>& values, bool skipIfEmpty) override;
    // Refuses a value that is empty, holds a double quote, starts like an option ("/name") or
    // would otherwise not come out of the launcher's split as it went in (a tab at an end of a
    // value without blanks): each would let one value change, become several arguments or a key
    // of its own.
    bool CanPassParameters(std::string* problem) const override;

    void SetBrand(const std::string& brand) { SetParameter("brand", brand); }
    void SetBusinessName(const std::string& name) { SetParameter("bu", name); }
    void SetApplication(const std::string& name, const std::string& version);
    void SetProduct(const std::string& name, const std::string& version, const std::string& extension);

    const std::map<std::string, std::string>& scalars() const { return scalars_; }
    const std::map<std::string, std::vector<std::string>>& lists() const { return lists_; }

  private:
    std::string updaterPath_;
    std::uint32_t sessionId_ = 0;
    std::map<std::string, std::string> scalars_;
    std::map<std::string, std::vector<std::string>> lists_;
};

namespace OsFlag {
// Always "64".
std::string OsBitFromSystem();
// The system version ("10.15.7"), or "0.0" when it is not two or three groups of digits or longer
// than 32 characters.
std::string OsFlagFromSystem();
}  // namespace OsFlag

}  // namespace Velmora::VDeviceMgr::VUpdater
