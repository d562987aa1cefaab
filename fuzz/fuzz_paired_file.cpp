// "paired.xml", the device library's list of paired devices, as a damaged disk or another program may
// leave it: read by the pairing layer (with a radio that knows every path it asks about), and the file it
// then writes reads back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzRoot.h"
#include "PairingBus.h"
#include "platform/core/Paths.h"
#include "tests/devio/TransportFakes.h"

namespace {

const std::string kDir = "~/Library/Application Support/Velmora/";

// Every path names a paired device, classic or LE by the path's length.
class AnyPathRadio : public transport_test::FakeRadio {
  public:
    std::shared_ptr<devio::IBluetoothDevice> paired_device(std::string path) override {
        auto& known = byPath[path];
        if (!known) {
            known = std::make_shared<transport_test::FakeBtDevice>("id-" + std::to_string(byPath.size()));
            known->kind_ = static_cast<int>(path.size() % 2 ? devio::BusType::BluetoothLe : devio::BusType::Bluetooth);
        }
        return known;
    }
};

std::string fileText() {
    std::ifstream in(platform::hostPath(kDir + devio::PairingBus::kPairedFile), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh pairing layer over the file as it is now; what it wrote back.
std::string readAndWrite() {
    auto base = std::make_shared<transport_test::ScriptedBus>();
    base->radios = {std::make_shared<AnyPathRadio>()};
    auto bus = std::make_shared<devio::PairingBus>(nullptr, base);
    bus->persistent_data_directory(kDir);
    return fileText();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useFuzzRoot("paired");
    std::filesystem::create_directories(platform::hostPath(kDir));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(platform::hostPath(kDir + devio::PairingBus::kPairedFile), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::string written = readAndWrite();
    if (readAndWrite() != written) std::abort();
    return 0;
}
