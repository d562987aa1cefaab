#pragma once

#include "Feature.h"
#include "Features/IFeature8100OnboardProfiles.h"

namespace devio {

class Feature8100OnboardProfiles : public Feature,
                                   public IFeature8100OnboardProfiles,
                                   public Producer<IFeature8100OnboardProfiles::Report> {
  public:
    Feature8100OnboardProfiles(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetOnboardProfilesInfo(OnboardProfilesInfo& info) override;
    bool SetOnboardMode(bool onboard) override;
    bool IsOnboardMode(bool& onboard) override;
    bool SetActiveProfile(ProfileId id) override;
    bool GetActiveProfile(ProfileId& id) override;
    bool ReadData(int first, int second, std::vector<Byte>& data) override;
    bool BeginWrite(int first, int second, int third) override;
    bool WriteData(const std::vector<Byte>& chunk, int& status) override;
    bool EndWrite() override;
    bool ExecuteMacro(int first, int second) override;
    bool GetCRC(int first, std::vector<Byte>& value) override;
    bool GetActiveProfileResolution(int& value) override;
    bool SetActiveProfileResolution(int value) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

  private:
    bool command(int function, const std::vector<Byte>& params);
};

}  // namespace devio
