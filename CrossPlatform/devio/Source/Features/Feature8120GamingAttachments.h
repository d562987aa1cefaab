#pragma once

#include "Feature.h"
#include "Features/IFeature8120GamingAttachments.h"

namespace devio {

class Feature8120GamingAttachments : public Feature,
                                     public IFeature8120GamingAttachments,
                                     public Producer<IFeature8120GamingAttachments::Report> {
  public:
    Feature8120GamingAttachments(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    std::vector<AttachmentId> supportedAttachments() override;
    std::vector<AttachmentId> currentAttachments() override;
    bool subscribe(const std::vector<AttachmentId>& ids) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

    // A count byte and that many identifiers; empty with errcode 2 or 46 when malformed.
    static std::vector<AttachmentId> decode_list(const std::vector<Byte>& payload);

  private:
    std::vector<AttachmentId> list(int function);
};

}  // namespace devio
