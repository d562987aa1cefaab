#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Basics.h"
#include "IFeature.h"

namespace devio {

class IDeviceManager;
class IReceiver;
class Feature;

class IDevice {
public:
    enum ReportType : int { Ignored = 0, Reply = 1, Unexpected = 2, Notification = 3 };

    virtual void initDevice(std::shared_ptr<IDeviceManager> manager) = 0;
    virtual void uninitDevice() = 0;
    virtual ~IDevice() = default;
    virtual bool connected() = 0;
    virtual bool isRemoved() = 0;
    virtual BusType getBusType() = 0;
    virtual BusType bus_type() = 0;
    virtual int bus_port() = 0;
    virtual std::shared_ptr<IReceiver> receiver() = 0;
    virtual std::string path() = 0;
    virtual int pid() = 0;
    virtual std::string name() = 0;
    virtual int swid() = 0;
    virtual int activity() = 0;
    virtual bool set_configured(std::shared_ptr<Feature> feature) = 0;
    virtual bool configured() = 0;
    virtual bool set_pending(std::shared_ptr<Feature> feature) = 0;
    virtual bool pending() = 0;
    virtual bool shutdown() = 0;
    virtual void forget() = 0;
    virtual std::weak_ptr<IDeviceManager> manager() = 0;
    virtual std::shared_ptr<IFeature> feature_by_id(int featureId) = 0;
    virtual std::vector<std::shared_ptr<IFeature>> features() = 0;
    virtual bool sendCommand(const std::vector<Byte>& command, bool wantReply) = 0;
    virtual bool sendSynchronousCommand(const std::vector<Byte>& command, std::vector<Byte>& reply, Cached cached,
                                        const std::vector<unsigned int>& match) = 0;
    virtual void abandon() = 0;
    virtual bool retry_load_feature_root() = 0;
    virtual void* handle() = 0;
    virtual void confirm_configuration() = 0;

    // The feature object of T's feature id, cast to T.
    template <class T>
    std::shared_ptr<T> feature() {
        auto f = feature_by_id(T::FEATURE_ID);
        if (!f) return nullptr;
        auto t = std::dynamic_pointer_cast<T>(f);
        if (!t) set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
        return t;
    }

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onReport(const std::vector<Byte>& /*report*/, unsigned int, unsigned int, ReportType) {}
    };
    class WriteReport {
    public:
        virtual ~WriteReport() = default;
        virtual void onWriteReport(const std::vector<Byte>& /*report*/, ErrorCode, unsigned int) {}
    };
    class Connect {
    public:
        virtual ~Connect() = default;
        // keptConfiguration: the device still holds this program's settings; false asks the host
        // to configure it again.
        virtual void onConnect(std::shared_ptr<IDevice>, bool /*keptConfiguration*/) {}
        virtual void onDisconnect(std::shared_ptr<IDevice>) {}
        virtual void onFirmwareChanged(std::shared_ptr<IDevice>) {}
    };
    class ConfigChange {
    public:
        virtual ~ConfigChange() = default;
        virtual void onConfigChange() {}
    };
};

}  // namespace devio
