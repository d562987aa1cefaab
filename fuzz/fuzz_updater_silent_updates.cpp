// "SilentUpdates.xml" from any bytes: every record read, one modified and the document saved.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Mac/VornMgrUpdater/SilentUpdates.h"

using Velmora::VDeviceMgr::VUpdater::Records::SilentUpdates;
using Velmora::VDeviceMgr::VUpdater::Records::tagOfRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The records are saved only in a folder of this user's own: a private root for the run.
    static const std::string folder = [] {
        char root[] = "/tmp/fuzz_updater_records.XXXXXX";
        if (::mkdtemp(root)) ::setenv("VELMORA_ROOT", root, 1);
        return std::string(root) + "/Updates";
    }();
    SilentUpdates records(folder);
    records.LoadFromBuffer(data, size);
    tagOfRecord record;
    int walked = 0;
    for (bool more = records.FirstRecord(record); more && walked < 1000; more = records.NextRecord(record)) ++walked;
    if (walked > 0)
        records.ModifyRecord([](const tagOfRecord& r) { return !r.name.empty(); },
                             [](tagOfRecord& r) {
                                 r.status = 2;
                                 r.result = -1;
                             });
    records.PopRecord(record);
    return 0;
}
