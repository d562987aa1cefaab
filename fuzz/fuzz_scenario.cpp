// Scenario files for the simulated desktop: any text is either refused with a message or loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "FuzzRoot.h"
#include "Mac/Daemon/Program/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = useFuzzRoot("scenario") + "/scenario.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    auto scenario = Scenario::load(path, error);
    if (!scenario && error.empty()) std::abort();
    return 0;
}
