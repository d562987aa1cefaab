#include "Updates/SecureDFUWrapper.h"

#include "platform/core/Log.h"

namespace {

SecureDFUWrapper::Factory& factory() {
    static SecureDFUWrapper::Factory f;
    return f;
}

}  // namespace

std::shared_ptr<SecureDFUWrapper> SecureDFUWrapper::create() {
    if (factory()) return factory()();
    return std::make_shared<SecureDFUWrapper>();
}

void SecureDFUWrapper::setFactoryForTesting(Factory f) { factory() = std::move(f); }

bool SecureDFUWrapper::StartDFU(std::shared_ptr<devio::IDevice>, std::vector<std::uint8_t> image, Progress) {
    platform::logf(platform::LogLevel::Warning, "firmware transfer of %zu bytes refused: not built yet",
                   image.size());
    return false;
}
