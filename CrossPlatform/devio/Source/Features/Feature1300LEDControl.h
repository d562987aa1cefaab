#pragma once

#include "Feature.h"
#include "Features/IFeature1300LEDControl.h"

namespace devio {

class Feature1300LEDControl : public Feature, public IFeature1300LEDControl {
  public:
    Feature1300LEDControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetLEDCount(int& count) override;
    bool GetLEDInfo(int led, LEDInfo& info) override;
    bool HasSWControl(bool& on) override;
    bool SetSWControl(bool on) override;
    bool GetLEDState(int led, LEDCapability& state) override;
    bool GetLEDStateAdditionalInfo(int led, LEDCapability& state, int& value, bool& hasExtra,
                                   int& extra) override;
    bool SetLEDState(int led, LEDCapability state, int a, int b, int c) override;
    bool GetNvConfig(int led, LEDNvConfig& config) override;
    bool SetNvConfig(int led, LEDNvConfig config) override;

    static std::string LEDTypeToString(LEDType type);
    static std::string LEDCapabilityToString(std::uint32_t capabilities);
    static std::string LEDStateToString(LEDCapability state);
    static std::string LEDNvConfigToString(LEDNvConfig config);

  private:
    // A request about one LED: a negative index is refused (errcode 46) before anything is sent.
    bool ledQuery(int function, int led, std::size_t minBytes, std::vector<Byte>& payload);
};

}  // namespace devio
