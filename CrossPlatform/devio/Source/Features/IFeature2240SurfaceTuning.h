#pragma once

#include <array>

#include "Basics.h"

namespace devio {

// Feature 0x2240: the sensor's surface calibration: its data block, the calibration steps, and the
// notifications that a step is done.
class IFeature2240SurfaceTuning {
  public:
    static constexpr int FEATURE_ID = 0x2240;

    // Nine bytes in the order of the device's answer; only the first three are written back.
    struct CalibrationData {
        std::array<Byte, 9> bytes;
    };

    virtual ~IFeature2240SurfaceTuning() = default;
    virtual bool GetCalibrationData(CalibrationData* data) = 0;
    virtual bool SetCalibrationData(CalibrationData* data) = 0;
    virtual bool InitializeCalibration() = 0;
    virtual bool CalibrateShutter() = 0;
    virtual bool CalibrateSqual() = 0;
    virtual bool StopCalibration() = 0;
    virtual bool ExitCalibrationMode() = 0;

    class Report {
      public:
        virtual void onShutterCalibrationDone(bool /*ok*/, Byte) {}
        virtual void onSqualCalibrationDone(bool /*ok*/, Byte, Byte) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion2240 {
  public:
    IFeatureForceInclusion2240();
};
static IFeatureForceInclusion2240 ForceInclusion2240;

}  // namespace devio
