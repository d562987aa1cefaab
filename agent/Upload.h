#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vaclient {

class Agent;

// The six server-tunable limits as the agent uses them (jitter included).
struct Limits {
    std::uint64_t maxLineBuf = 30;
    std::uint64_t maxPauseSeconds = 7200;
    std::uint64_t maxLastUploadSeconds = 43200;
    std::uint64_t minUploadSize = 1048576;
    std::uint64_t timeoutShutdownSeconds = 600;
    std::uint64_t phoneHomeSeconds = 43200;
};

// The registry file's values and the agent's server requests: ids, limits, pause bookkeeping,
// uploads of the event file, phone-home and campaign requests, and the system-data document
// that travels with them.
class Upload {
  public:
    using Generator = std::function<std::string(const std::string& oldValue)>;

    explicit Upload(Agent& agent);
    ~Upload();

    // Registry (every call is one locked read-modify-write of the file; may throw
    // RegistryFileAccess or RegistryFileRead).
    std::string RegistryValue(const std::string& key, bool force, const Generator& generator);
    std::uint64_t RegistryValueNum(const std::string& key, bool force, const Generator& generator);
    std::string EnsureKey(const std::string& key, bool force);
    std::string clientid();
    std::string uploadid();
    std::string newUploadid();
    std::string getTags();
    std::string getLastUpload();
    void checkSetLastUpload(const Generator& generator);
    void refresh();
    void Pause();
    bool Unpause();
    bool IsPaused();
    void LoadRegistryParameters();

    // Limits.
    Limits limits() const;
    // Draws fresh jitter for the idle-upload interval and the minimum upload size.
    void applyJitter();
    // A forced upload never waits less than two minutes for the next one.
    void raiseShortUploadInterval();
    // Applies one limit of a server reply; true when it was taken.
    bool ResetRegistry(const nlohmann::json& reply, const std::string& key);
    // Applies all limits of a reply, then draws fresh jitter.
    void processReply(const std::string& body, bool isUpload);

    // Requests (UploadFiles.cpp). Result codes: 0 delivered, the transfer's code when it failed,
    // 22 when the server did not accept it, 42 uploads disabled, 43 file cannot be opened,
    // 57 the event file could not be renamed.
    int checkAndUpload(bool force);
    int uploadNow();
    int MultipartUpload(nlohmann::json header, const std::string& eventFilePath);
    int SendFile(const std::string& headerText, const std::string& filePath);
    nlohmann::json PhoneHome(bool campaign, const std::string& extra);
    // Tests choose the number in new upload names ("<event file><number>.current").
    void setNameDrawForTesting(std::function<int()> draw);
    void addParameterData(nlohmann::json& document);

    // System data (SystemData.cpp): devices, operating system and upload id, cached for 60 s.
    nlohmann::json CollectSystemData();

  private:
    // Sends the open file `fd`, the entry `hostPath` of the open folder `folder`, and removes that
    // entry once delivered when it is still that file (what was written meanwhile stays). Tells in
    // `reachedServer` whether the request reached the server, in `timedOut` whether its time-out ended it.
    int sendOpenFile(const std::string& headerText, int folder, const std::string& hostPath, int fd,
                     bool* reachedServer = nullptr, bool* timedOut = nullptr);
    std::string drawUploadName(const std::string& base);
    void setLimitBase(const std::string& key, std::uint64_t value);
    void recomputeLimits();

    Agent& agent_;
    mutable std::mutex cacheMutex_;
    std::string savedclientid_;
    std::string saveduploadid_;
    std::optional<std::string> savedTags_;
    std::optional<std::string> savedLastUpload_;
    bool pauseCounted_ = false;

    std::mutex deviolk_;
    std::mutex cacheDataMutex_;
    std::unique_ptr<nlohmann::json> cachesysdata_;
    std::uint64_t cachetime_ = 0;
    bool haveCache_ = false;

    mutable std::mutex limitsMutex_;
    Limits base_;
    Limits limits_;
    long long jitterUpload_ = 0;
    long long jitterSize_ = 0;
    std::function<int()> nameDraw_;
};

}  // namespace vaclient
