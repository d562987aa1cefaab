#pragma once

#include "Feature.h"
#include "Features/IFeature2240SurfaceTuning.h"

namespace devio {

class Feature2240SurfaceTuning : public Feature,
                                 public IFeature2240SurfaceTuning,
                                 public Producer<IFeature2240SurfaceTuning::Report> {
  public:
    Feature2240SurfaceTuning(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetCalibrationData(CalibrationData* data) override;
    bool SetCalibrationData(CalibrationData* data) override;
    bool InitializeCalibration() override;
    bool CalibrateShutter() override;
    bool CalibrateSqual() override;
    bool StopCalibration() override;
    bool ExitCalibrationMode() override;

  private:
    bool step(int function);
};

}  // namespace devio
