#include "OmniraDevice.h"

#include "OmniraBus.h"

namespace devio {

OmniraDevice::OmniraDevice(std::shared_ptr<OmniraBus> receiver, int slot, int pid, bool connected)
    : path_(receiver ? receiver->path() + ":" + std::to_string(slot) : ":" + std::to_string(slot)),
      receiver_(receiver),
      slot_(slot),
      pid_(pid),
      connected_(connected) {}

std::shared_ptr<OmniraBus> OmniraDevice::receiverOrError() {
    auto r = receiver_.lock();
    if (!r) set_error(ERR_GONE);
    return r;
}

std::weak_ptr<IHardwareBus> OmniraDevice::bus() {
    auto r = receiver_.lock();
    if (!r) return {};
    return std::shared_ptr<IHardwareBus>(r, static_cast<IHardwareBus*>(r.get()));
}

void* OmniraDevice::handle() {
    auto r = receiver_.lock();
    return r ? r->Device::handle() : nullptr;
}

bool OmniraDevice::write(std::vector<Byte> report, bool blocking) {
    if (report.size() < 2) {
        set_error(ERR_GENERAL);
        return false;
    }
    report[1] = B(static_cast<unsigned>(slot_ + 1));
    auto r = receiverOrError();
    if (!r) return false;
    if (!connected_) {
        set_error(ERR_NOT_CONNECTED);
        return false;
    }
    disconnectedSinceWrite_ = false;
    return r->sendCommand(report, blocking);
}

std::string OmniraDevice::name() {
    {
        std::lock_guard<std::mutex> lock(nameLock_);
        if (nameCached_) return name_;
    }
    auto r = receiverOrError();
    if (!r) return {};
    // The exchange runs without the lock: a caller on another thread must not wait a whole
    // receiver time-out just to learn that the name is not known yet.
    std::string name = r->devname(slot_);
    std::lock_guard<std::mutex> lock(nameLock_);
    if (!nameCached_ && !name.empty()) {
        name_ = name;
        nameCached_ = true;
    }
    return nameCached_ ? name_ : name;
}

bool OmniraDevice::on_subscribe(IHardwareDevice::Write*) {
    auto r = receiver_.lock();
    return r ? r->want_writes() : false;
}

void OmniraDevice::processRead(std::vector<Byte> report, unsigned int a, unsigned int b) {
    Producer<IHardwareDevice::Read>::produce(
        [report = std::move(report), a, b](IHardwareDevice::Read* s) { s->onRead(report, true, a, b); },
        "OmniraDevice::Read::onRead");
}

void OmniraDevice::processWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) {
    Producer<IHardwareDevice::Write>::produce(
        [report, code, systemCode](IHardwareDevice::Write* s) { s->onWrite(report, code, systemCode); },
        "OmniraDevice::Write::onWrite");
}

void OmniraDevice::processConnect() {
    connected_ = true;
    std::shared_ptr<IHardwareDevice> self = shared_from_this();
    Producer<IHardwareDevice::Connect>::produce([self](IHardwareDevice::Connect* s) { s->onConnect(self); },
                                                "OmniraDevice::Connect::onConnect");
}

void OmniraDevice::processDisconnect() {
    connected_ = false;
    disconnectedSinceWrite_ = true;
    std::shared_ptr<IHardwareDevice> self = shared_from_this();
    Producer<IHardwareDevice::Connect>::produce(
        [self](IHardwareDevice::Connect* s) { s->onDisconnect(self); },
        "OmniraDevice::Connect::onDisconnect");
}

bool OmniraDevice::set_configured() {
    auto r = receiverOrError();
    return r ? r->set_software_present() : false;
}

bool OmniraDevice::set_pending() {
    auto r = receiverOrError();
    return r ? r->set_config_pending(static_cast<unsigned>(slot_)) : false;
}

bool OmniraDevice::shutdown() {
    auto r = receiverOrError();
    return r ? r->shutdown() : false;
}

}  // namespace devio
