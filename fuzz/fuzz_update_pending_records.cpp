// "PendingUpdates.xml" from any bytes: every record read, one inserted, one modified, one popped.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzRoot.h"
#include "Updates/PendingUpdates.h"

using Velmora::VDeviceMgr::VUpdater::Records::PendingUpdates::PendingUpdates;
using Record = Velmora::VDeviceMgr::VUpdater::Records::PendingUpdates::tagOfRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = useFuzzRoot("update_pending_records");
    const std::string path = folder + "/PendingUpdates.xml";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    PendingUpdates records(path);
    Record record;
    int walked = 0;
    for (bool more = records.FirstRecord(record); more && walked < 1000; more = records.NextRecord(record)) ++walked;
    Record added;
    added.name = "vornpresenter";
    added.version = "1.62";
    added.extension = "dmg";
    records.InsertRecord(added, false);
    records.ModifyRecord([](const Record& r) { return !r.name.empty(); }, [](Record& r) { r.status = 2; });
    records.PopRecord(record);
    return 0;
}
