#pragma once

#include "Feature.h"
#include "Features/IFeature00d0DFU.h"

namespace devio {

class Feature00d0DFU : public Feature, public IFeature00d0DFU, public Producer<IFeature00d0DFU::Report> {
  public:
    Feature00d0DFU(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool DFUSendPacket(unsigned int packet, std::vector<Byte> data) override;
    bool DfuStart(std::vector<Byte> header, DfuStatus& status, std::vector<Byte>* reply) override;
    bool Restart(int mode) override;

    // The transfer's data functions 0 to 3, outside the interface.
    bool DfuCmdData0(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply);
    bool DfuCmdData1(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply);
    bool DfuCmdData2(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply);
    bool DfuCmdData3(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply);

  private:
    // A command whose answer carries the status at byte 4.
    bool statusCommand(int function, const std::vector<Byte>& params, DfuStatus& status,
                       std::vector<Byte>* reply);
    void produceStatus(unsigned int packet, const std::vector<Byte>& status);
};

}  // namespace devio
