#include "Actions/ZRActionStubs.h"

#include <string>

#include "platform/core/Log.h"

void logActionNotBuilt(std::string_view className, std::string_view operation, std::int32_t controlId) {
    platform::logf(platform::LogLevel::Debug, "%s: %s (control 0x%X) is not built yet",
                   std::string(className).c_str(), std::string(operation).c_str(),
                   static_cast<unsigned>(controlId));
}
