#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"
#include "Feature.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature0020ConfigChange.h"
#include "Features/IFeature1D4BWirelessStatus.h"
#include "IDevice.h"
#include "IDeviceManager.h"
#include "IHardwareDevice.h"
#include "ITimer.h"
#include "NamedMutex.h"
#include "Timer.h"

namespace devio {

// One remote (or receiver) reachable through one hardware channel: command engine, feature table,
// reply cache and configuration state.
class Device : public IDevice,
               public Producer<IDevice::Report>,
               public Producer<IDevice::WriteReport>,
               public Producer<IDevice::Connect>,
               public Producer<IDevice::ConfigChange>,
               public Subscriber<IHardwareDevice::Read>,
               public Subscriber<IHardwareDevice::Write>,
               public Subscriber<IHardwareDevice::Connect>,
               public Subscriber<IDeviceManager::ActiveChanged>,
               public Subscriber<IFeature1D4BWirelessStatus::Report>,
               public Subscriber<ITimer::TimerEvent>,
               public std::enable_shared_from_this<Device> {
  public:
    // Fixed times of the engine and the lifecycle, in milliseconds.
    static constexpr int kReplyTimeoutMs = 3000;
    static constexpr int kLongReplyTimeoutMs = 6000;
    static constexpr int kRetries = 10;
    static constexpr int kSilentAttempts = 4;
    static constexpr int kDeactivationMs = 5000;
    static constexpr int kCacheWriteMs = 10000;
    static constexpr int kDeferredConnectMs = 1000;
    static constexpr int kDeactivationTimerId = 0;
    static constexpr int kCacheWriteTimerId = 1;
    static constexpr int kFwCheckTimerId = 2;

    Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hardware);
    ~Device() override;

    static std::shared_ptr<Device> CreateDevice(std::shared_ptr<IDeviceManager> manager,
                                                std::shared_ptr<IHardwareDevice> hardware);

    // IDevice
    void initDevice(std::shared_ptr<IDeviceManager> manager) override;
    void uninitDevice() override;
    bool connected() override;
    bool isRemoved() override { return removed_.load(); }
    BusType getBusType() override { return hardware_->bus_type(); }
    BusType bus_type() override { return hardware_->bus_type(); }
    int bus_port() override { return static_cast<int>(hardware_->bus_port()); }
    std::shared_ptr<IReceiver> receiver() override;
    std::string path() override { return hardware_->path(); }
    int pid() override { return static_cast<int>(hardware_->pid()); }
    std::string name() override { return hardware_->name(); }
    int swid() override;
    int activity() override { return static_cast<int>(hardware_->activity()); }
    bool set_configured(std::shared_ptr<Feature> feature) override;
    bool configured() override;
    bool set_pending(std::shared_ptr<Feature> feature) override;
    bool pending() override;
    bool shutdown() override;
    void forget() override;
    std::weak_ptr<IDeviceManager> manager() override { return manager_; }
    std::shared_ptr<IFeature> feature_by_id(int featureId) override;
    std::vector<std::shared_ptr<IFeature>> features() override;
    bool sendCommand(const std::vector<Byte>& command, bool wantReply) override;
    bool sendSynchronousCommand(const std::vector<Byte>& command, std::vector<Byte>& reply, Cached cached,
                                const std::vector<unsigned int>& match) override;
    void abandon() override;
    bool retry_load_feature_root() override { return load_feature_root(true); }
    void* handle() override { return hardware_->handle(); }
    void confirm_configuration() override;

    // Handlers of the device's subscriptions and hooks of its producers.
    virtual void onActiveChanged(bool active) override;
    virtual void onRead(std::vector<Byte> report, bool forceIndex, unsigned int first,
                        unsigned int second) override;
    virtual void onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) override;
    virtual void onConnect(std::shared_ptr<IHardwareDevice> channel) override;
    virtual void onDisconnect(std::shared_ptr<IHardwareDevice> channel) override;
    virtual void onTimerEvent(int id) override;
    virtual void onWirelessStatusEvent(bool first, bool reconfigure, bool third) override;
    using Producer<IDevice::Report>::on_subscribe;
    using Producer<IDevice::ConfigChange>::on_subscribe;
    virtual bool on_subscribe(IDevice::Connect* subscriber) override;
    virtual bool on_subscribe(IDevice::WriteReport* subscriber) override;
    virtual int random(int low, int high);

    // Command engine.
    bool sendSynchronousCommandWithoutRetry(const std::vector<Byte>& command, std::vector<Byte>& reply,
                                            const std::vector<unsigned int>& match, bool measure);
    ReportType onReadHandler(std::vector<Byte> report, bool forceIndex);
    static bool matchCmdHeader(const std::vector<Byte>& a, const std::vector<Byte>& b);
    static bool matchCmdPayload(const std::vector<Byte>& a, const std::vector<Byte>& b,
                                const std::vector<unsigned int>& list);
    int swid_with_update();
    // Keeps an event back while this thread holds exchange locks; false when it holds none.
    static bool defer_write_report(std::function<void()> event);
    // The library's code for an error reply (protocol 2.0 or 1.0) and the device's error number;
    // ERR_NONE for any other report.
    static ErrorCode reply_error(const std::vector<Byte>& buffer, unsigned int& deviceError);

    // Feature table.
    std::shared_ptr<Feature> get_feature_at_index(int index);
    void set_feature_at_index(int index, std::shared_ptr<Feature> feature);
    bool load_feature_root(bool retry);
    std::shared_ptr<Feature> load_feature(int featureId, Cached cached);
    bool load_features();

    // Reply cache and firmware check.
    void persistent_data_directory(std::string directory);
    void perform_cache_read();
    void perform_cache_write();
    std::string cache_file_path();
    std::string cache_file_path_generic();
    std::string read_fwinfo(Cached cached);
    bool load_fwinfo(bool cacheHasEntries);
    bool do_fwcheck();

    // Low 32 bits of the 64-bit string hash that names a device's cache file.
    static std::uint64_t path_hash64(const std::string& text);

    // Diagnostics and test access.
    int timeout_ms() const { return timeoutMs_.load(); }
    int connection_state() const { return connectionState_.load(); }
    int root_state() const { return rootState_.load(); }
    bool all_features_loaded() const { return allFeaturesLoaded_.load(); }
    bool gone() const { return gone_.load(); }
    // The channel this device speaks through, and whether the host is in control (receiver objects
    // build on both).
    std::shared_ptr<IHardwareDevice> hardware() const { return hardware_; }
    bool is_host_active() const { return active_.load(); }
    unsigned short configuration_cookie() const { return cookie_.load(); }
    unsigned short foreign_cookie() const { return foreignCookie_.load(); }
    std::string firmware_signature();
    std::size_t reply_cache_size();
    bool cache_dirty();

  protected:
    bool start_connecting();
    bool start_reading();
    // Ends every subscription of the device; a derived class calls it first in its destructor.
    void end_subscriptions();
    // The exchange record the reader matches replies against, for a class that feeds input itself
    // (the input fuzzer): arm it with a command, then take what was accepted (empty: nothing).
    void expect_reply(const std::vector<Byte>& command, const std::vector<unsigned int>& match);
    std::vector<Byte> end_exchange();

  private:
    struct CacheEntry;

    void report(const char* location);
    void stopTimers();
    void armExchangeLocked(const std::vector<Byte>& command, const std::vector<unsigned int>& match);
    bool tableEmpty();
    std::shared_ptr<IFeature0020ConfigChange> configChangeFeature();
    void subscribeWirelessStatus();
    void raiseConfigChange();
    void raiseConnect(bool keptConfiguration);
    void raiseWriteReport(const std::vector<Byte>& bytes, ErrorCode code, unsigned int systemCode);
    void raiseDisconnect();
    void releaseConfigured();
    // Configuration step of the connect handling; false ends the handling without an event.
    bool connectConfigurationStep(bool& keptConfiguration);
    void deactivate();
    bool cacheLookup(const std::vector<Byte>& command, std::vector<Byte>& reply);
    void cacheStore(const std::vector<Byte>& command, const std::vector<Byte>& reply);
    bool readCacheFile(const std::string& file);
    std::vector<Byte> failExchange(ErrorCode code, unsigned int sys);

    // Identity and ownership.
    std::weak_ptr<IDeviceManager> manager_;
    const std::shared_ptr<IHardwareDevice> hardware_;

    // Feature table.
    std::map<int, std::shared_ptr<Feature>> features_;
    std::mutex featuresLock_;

    // Command state.
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> swidStale_{false};
    std::vector<unsigned int> cmdMatch_, prevMatch_;
    std::vector<Byte> pendingCmd_, prevCmd_;
    std::vector<Byte> replyBuffer_;
    bool replyReceived_ = true;
    bool staleReplySeen_ = false;
    std::mutex commandLock_;
    std::condition_variable replySignal_;
    std::atomic<int> timeoutMs_{kReplyTimeoutMs};
    int retries_ = kRetries;
    int silentAttempts_ = kSilentAttempts;
    std::atomic<bool> noInputSinceCommand_{false};

    std::atomic<int> rootState_{0};
    std::atomic<bool> allFeaturesLoaded_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> removed_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> active_{true};

    // Configuration state; the lists are guarded by configLock_, never held across an exchange.
    std::mutex configLock_;
    std::vector<std::shared_ptr<Feature>> configuredFeatures_;
    bool cookieMayRemain_ = false;
    std::vector<std::shared_ptr<Feature>> pendingFeatures_;
    std::atomic<bool> shuttingDown_{false};
    // One first claim at a time, so that two features never write two different cookies.
    std::mutex claimLock_;
    std::atomic<bool> receiverClaimed_{false};

    NamedMutex deviceLock_{"", false};
    // Serialises this process's exchanges even when the cross-process semaphore could not be made.
    std::mutex exchangeLock_;

    // Software id.
    int swid_ = 0;
    std::array<int, 16> stamps_{};
    int stampCounter_ = 0;
    std::mutex swidLock_;
    std::atomic<bool> verifyConnection_{false};

    // Firmware check and cookies.
    std::atomic<bool> fwCheckNeeded_{false};
    std::atomic<bool> fwCheckRunning_{false};
    std::atomic<unsigned short> cookie_{0};
    std::atomic<unsigned short> foreignCookie_{0};

    // Reply cache; cacheLock_ also guards the firmware signature, the data directory and the
    // dirty flag. Never held across an exchange.
    std::mutex cacheLock_;
    std::string fwSignature_;
    std::map<std::vector<Byte>, std::vector<Byte>> replyCache_;
    std::string dataDirectory_;
    bool cacheDirty_ = false;
    std::atomic<int> fwEntity_{0};

    std::shared_ptr<Timer> deactivationTimer_;
    std::shared_ptr<Timer> cacheWriteTimer_;
    std::shared_ptr<Timer> fwCheckTimer_;

    std::chrono::steady_clock::time_point lastInput_{};
    std::mutex lastInputLock_;

    // Listening to the channel.
    std::recursive_mutex listenLock_;
    std::atomic<bool> connectListening_{false};
    std::atomic<bool> readListening_{false};
    std::atomic<int> connectionState_{0};
    bool staleReplyGuard_ = false;
    std::atomic<bool> staleRepliesSeen_{false};
    bool genericCacheFile_ = false;
};

}  // namespace devio
