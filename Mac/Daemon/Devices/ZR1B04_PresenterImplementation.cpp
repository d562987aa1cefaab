#include "Devices/ZR1B04_PresenterImplementation.h"

#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/IFeature1B04SpecialKeys.h"

namespace {
unsigned char includedFF04 = 0;
const RegisterFeatureImplementation registerFF04(featureImplementationClass<ZR1B04_PresenterImplementation>(),
                                                 ZR1B04_PresenterImplementation::kFeatureID);
}  // namespace

ZRFeatureImplementationForceInclusionFF04::ZRFeatureImplementationForceInclusionFF04() { includedFF04 = 1; }

bool ZR1B04_PresenterImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    const auto model = device.modelId();
    return isFeatureAvailable<devio::IFeature1B04SpecialKeys>(device) &&
           (model == PZDeviceIdentification::kLumenorModelId ||
            model == PZDeviceIdentification::kCorvexModelId);
}

ZR1B04_PresenterImplementation::ZR1B04_PresenterImplementation(ZROrlentaDevice& device) : _orlentaDevice(&device) {
    onConnected(false);
}

void ZR1B04_PresenterImplementation::onConnected(bool reconfigured) {
    if (reconfigured && configured_) return;
    auto* keys = dynamic_cast<ZR1B04DefaultActions*>(
        _orlentaDevice->getFeatureImplementationForFeatureID(devio::IFeature1B04SpecialKeys::FEATURE_ID));
    if (keys && keys->configureDefaultActions()) configured_ = true;
}
