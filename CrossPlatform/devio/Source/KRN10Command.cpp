#include "KRN10Command.h"

#include "Device.h"

namespace devio {

bool KRN10Command::set_receiver_connection_state(Device* device, bool announce) {
    if (!device) {
        set_error(ERR_NULL_DEVICE, 0, errtext::NULL_DEVICE_SET_CONN);
        return false;
    }
    std::vector<Byte> reply;
    return device->sendSynchronousCommand(bytes({0x10, 0xFF, 0x80, 0x02, announce ? 0x02u : 0x00u, 0, 0}),
                                          reply, Cached::No, {});
}

bool KRN10Command::read_receiver_connection_state(Device* device, int* count, int* second) {
    if (!device) {
        set_error(ERR_NULL_DEVICE, 0, errtext::NULL_DEVICE_READ_CONN);
        return false;
    }
    std::vector<Byte> reply;
    if (!device->sendSynchronousCommand(bytes({0x10, 0xFF, 0x81, 0x02, 0, 0, 0}), reply, Cached::No, {}))
        return false;
    // Short replies arrive as whole 7-byte reports; anything shorter is not a register answer.
    if (reply.size() < 7) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (count) *count = static_cast<int>(U(reply[5]));
    if (second) *second = static_cast<int>(U(reply[6]));
    return true;
}

bool KRN10Command::read_receiver_paired_device_name(Device* device, int slot, std::string* name) {
    if (!device) {
        set_error(ERR_NULL_DEVICE, 0, errtext::NULL_DEVICE_READ_NAME);
        return false;
    }
    std::vector<Byte> reply;
    if (!device->sendSynchronousCommand(
            bytes({0x10, 0xFF, 0x83, 0xB5, 0x40u + static_cast<unsigned>(slot), 0, 0}), reply, Cached::No,
            {0}))
        return false;
    if (reply.size() <= 15) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (!name) return true;
    const std::size_t available = reply.size() - 6;
    const std::size_t length = std::min<std::size_t>(U(reply[5]), available);
    name->clear();
    for (std::size_t i = 0; i < length; ++i) name->push_back(static_cast<char>(U(reply[6 + i])));
    return true;
}

}  // namespace devio
