#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Devices/ControlTaskIdList.inc"

namespace devio {

// What the special-keys feature calls a remote control.
enum class ControlId : std::uint32_t {
#define VELMORA_ENUM_ENTRY(name, value) name = value,
    VELMORA_CONTROL_IDS(VELMORA_ENUM_ENTRY)
#undef VELMORA_ENUM_ENTRY
};

// What a control does: the action registry's key. The registry's presenter tasks (182-187,
// 10000-10009) and -100 are not listed here.
enum class TaskId : std::int32_t {
#define VELMORA_ENUM_ENTRY(name, value) name = value,
    VELMORA_TASK_IDS(VELMORA_ENUM_ENTRY)
#undef VELMORA_ENUM_ENTRY
};

struct ControlIdName {
    std::uint32_t value;
    const char* name;
};
struct TaskIdName {
    std::int32_t value;
    const char* name;
};

// The constant name tables, in ascending value order.
std::span<const ControlIdName> controlIdNames();
std::span<const TaskIdName> taskIdNames();

}  // namespace devio

// Names for diagnostics; "CidUnknown" / "TaskUnknown" for a value that is not in the table.
std::string getctrlidname(devio::ControlId id);
std::string getctrlidname(unsigned int id);
std::string gettaskidname(devio::TaskId id);
std::string gettaskidname(unsigned int id);
