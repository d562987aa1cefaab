#include "Devices/ControlTaskIds.h"

// Keeps the core feature units (and their factory registrations) in the program.
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {
namespace {

constexpr ControlIdName kControlIdNames[] = {
#define VELMORA_TABLE_ENTRY(name, value) {value, #name},
    VELMORA_CONTROL_IDS(VELMORA_TABLE_ENTRY)
#undef VELMORA_TABLE_ENTRY
};

constexpr TaskIdName kTaskIdNames[] = {
#define VELMORA_TABLE_ENTRY(name, value) {value, #name},
    VELMORA_TASK_IDS(VELMORA_TABLE_ENTRY)
#undef VELMORA_TABLE_ENTRY
};

template <class Table, class V>
const char* lookup(const Table& table, V value, const char* unknown) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return unknown;
}

}  // namespace

std::span<const ControlIdName> controlIdNames() { return kControlIdNames; }
std::span<const TaskIdName> taskIdNames() { return kTaskIdNames; }

}  // namespace devio

std::string getctrlidname(devio::ControlId id) { return getctrlidname(static_cast<unsigned int>(id)); }
std::string getctrlidname(unsigned int id) {
    return devio::lookup(devio::kControlIdNames, static_cast<std::uint32_t>(id), "CidUnknown");
}
std::string gettaskidname(devio::TaskId id) {
    return devio::lookup(devio::kTaskIdNames, static_cast<std::int32_t>(id), "TaskUnknown");
}
// A task id travels as an unsigned number; the table's values are all non-negative.
std::string gettaskidname(unsigned int id) {
    if (id > 0x7FFFFFFFu) return "TaskUnknown";
    return gettaskidname(static_cast<devio::TaskId>(id));
}
