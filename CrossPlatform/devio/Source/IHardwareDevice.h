#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

class IHardwareBus;

// One way to exchange reports with one device.
class IHardwareDevice {
public:
    virtual ~IHardwareDevice() = default;
    virtual bool connected() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    // wantReply: the caller will wait on its own thread for the reply.
    virtual bool write(std::vector<Byte> report, bool wantReply) = 0;
    virtual std::weak_ptr<IHardwareBus> bus() = 0;
    virtual std::string path() = 0;
    virtual std::uint32_t pid() = 0;
    virtual std::string name() = 0;
    virtual std::uint32_t activity() = 0;
    virtual BusType bus_type() = 0;
    virtual std::uint32_t bus_port() = 0;
    virtual void storeCommandTime() {}
    virtual std::uint32_t commandTimeoutInMs() { return 3000; }
    virtual std::uint32_t lastResponseTimeMs() { return 0; }
    virtual void setActualResponseTimeMs(int) {}
    virtual void* handle() { return nullptr; }
    virtual bool verify_connection_following_timeout() { return true; }
    virtual std::string common_ancestor() { return path(); }
    virtual std::uint32_t this_piece() { return 2; }
    virtual std::uint32_t expected_piece_mask() { return 2; }
    virtual std::uint32_t piece_max_write_size() { return 20; }

    class Read {
    public:
        virtual ~Read() = default;
        virtual void onRead(std::vector<Byte> /*report*/, bool /*forceIndex*/, unsigned int, unsigned int) {}
    };
    class Write {
    public:
        virtual ~Write() = default;
        virtual void onWrite(std::vector<Byte> /*report*/, ErrorCode, unsigned int /*systemCode*/) {}
    };
    class Connect {
    public:
        virtual ~Connect() = default;
        virtual void onConnect(std::shared_ptr<IHardwareDevice>) {}
        virtual void onDisconnect(std::shared_ptr<IHardwareDevice>) {}
    };
};

}  // namespace devio
