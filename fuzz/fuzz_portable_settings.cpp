// The portable edition's "settings.json" as a store reads it from a drive, maps it to the per-model
// key dictionaries and writes it again. What it writes must read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzRoot.h"
#include "portable-installer/CommonSettings.h"

static std::string gFolder;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = useFuzzRoot("portable-settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = gFolder + "/settings.json";
    const std::string output = gFolder + "/again.json";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto store = CommonSettings::commonSettingsFromURL(input);
    if (!store) return 0;
    store->settingsForModel(0x4C2E1);
    store->settingsForModel(0x4C2E3);
    const std::string first = store->document().dump();
    if (!store->exportToURL(output)) return 0;
    auto again = CommonSettings::commonSettingsFromURL(output);
    if (!again || again->document().dump() != first) std::abort();
    return 0;
}
