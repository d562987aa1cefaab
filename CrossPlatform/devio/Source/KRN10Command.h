#pragma once

#include <string>

namespace devio {

class Device;

// Protocol-1.0 register commands sent to a multi-device receiver through its device object.
class KRN10Command {
  public:
    bool set_receiver_connection_state(Device* device, bool announce);
    bool read_receiver_connection_state(Device* device, int* count, int* second);
    bool read_receiver_paired_device_name(Device* device, int slot, std::string* name);
};

}  // namespace devio
