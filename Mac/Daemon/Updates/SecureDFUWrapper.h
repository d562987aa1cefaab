#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace devio {
class IDevice;
}

// State codes of a firmware transfer, as the transfer reports them.
using DFUStates = std::int32_t;

// The firmware transfer to a remote. Not built yet: StartDFU only logs and refuses. Tests put a
// recording transfer in its place through the factory hook.
class SecureDFUWrapper {
  public:
    using Progress = std::function<void(DFUStates state, std::uint64_t percent)>;
    using Factory = std::function<std::shared_ptr<SecureDFUWrapper>()>;

    virtual ~SecureDFUWrapper() = default;

    // A new transfer object (from the test factory when one is set).
    static std::shared_ptr<SecureDFUWrapper> create();
    static void setFactoryForTesting(Factory factory);

    // Starts the transfer of the image; false when it is refused (device missing or away, battery
    // too low), after reporting its state through the callback.
    virtual bool StartDFU(std::shared_ptr<devio::IDevice> device, std::vector<std::uint8_t> image,
                          Progress progress);
};
