#pragma once

// The periphery feature classes in a fuzzed remote's table, so that their notification decoders see the
// input too. Firmware properties are read once, so that their notification walk has properties of every
// kind to walk through.

#include <cstdint>

#include "Device.h"
#include "Features/IFeature1300LEDControl.h"
#include "Features/IFeature1800GenericTest.h"
#include "Features/IFeature1802DeviceReset.h"
#include "Features/IFeature1805OOBState.h"
#include "Features/IFeature1806ConfigurableDeviceProperties.h"
#include "Features/IFeature1814ChangeHost.h"
#include "Features/IFeature1815HostsInfos.h"
#include "Features/IFeature1981KeyboardBacklight.h"
#include "Features/IFeature1982Backlight.h"
#include "Features/IFeature1983KeyboardBacklight.h"
#include "Features/IFeature1A013DSensor.h"
#include "Features/IFeature1B00SpecialKeys.h"
#include "Features/IFeature1BC0ReportHIDUsages.h"
#include "Features/IFeature1C00PersistentRemappableAction.h"
#include "Features/IFeature1E00EnableHiddenFeatures.h"
#include "Features/IFeature1F1FFirmwareProperties.h"
#include "Features/IFeature1F20ADCMeasurement.h"
#include "Features/IFeature2006PointerAxesOrientation.h"
#include "Features/IFeature2110Gearvane.h"
#include "Features/IFeature2121HiResWheel.h"
#include "Features/IFeature2130RatchetWheel.h"
#include "Features/IFeature2201AdjustableDPI.h"
#include "Features/IFeature2230AngleSnapping.h"
#include "Features/IFeature2240SurfaceTuning.h"
#include "Features/IFeature2400HybridTracking.h"
#include "simulator/RemoteModel.h"

namespace fuzz {

inline constexpr std::uint16_t kPeripheryFeatures[] = {
    0x1300, 0x1800, 0x1802, 0x1805, 0x1806, 0x1814, 0x1815, 0x1981, 0x1982, 0x1983, 0x1A01, 0x1B00, 0x1BC0,
    0x1C00, 0x1E00, 0x1F1F, 0x1F20, 0x2006, 0x2110, 0x2121, 0x2130, 0x2201, 0x2230, 0x2240, 0x2400};

// Five properties: an integer with bounds, a float without, and three of neither kind (sizes 3, 0, 15).
inline sim::Answer firmware_properties(std::uint8_t function, const sim::Frame& params, std::uint8_t) {
    static constexpr unsigned kTypes[] = {0x84, 0x14, 0x23, 0x30, 0x2F};
    if (function == 0) return sim::Answer::data({5});
    const unsigned i = params.empty() ? 0 : devio::U(params[0]);
    if (i >= 5) return sim::Answer::fail(3);
    sim::Frame payload(16, devio::B(0));
    payload[0] = devio::B(i);
    if (function == 1) {
        payload[1] = devio::B(kTypes[i]);
        payload[2] = devio::B(i == 0 ? 1 : 0);
        payload[11] = devio::B(100);
    } else {
        payload[1] = devio::B('P');
    }
    return sim::Answer::longData(payload);
}

inline void add_periphery_features(sim::RemoteModel& remote) {
    for (std::uint16_t id : kPeripheryFeatures) {
        if (remote.featureIndex(id) >= 0) continue;
        remote.addFeature(id, id == 0x1F1F ? sim::RemoteModel::Handler(firmware_properties) : nullptr);
    }
}

inline void read_firmware_properties(devio::IDevice& device) {
    if (auto properties = device.feature<devio::IFeature1F1FFirmwareProperties>()) properties->GetAll();
}

}  // namespace fuzz
