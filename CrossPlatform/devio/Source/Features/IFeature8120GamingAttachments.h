#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8120: the attachments a device supports and those attached now (identifiers 1 to 4), a
// subscription to changes of some of them, and the changes.
class IFeature8120GamingAttachments {
  public:
    static constexpr int FEATURE_ID = 0x8120;
    using AttachmentId = std::uint32_t;

    static bool isValidAttachmentId(AttachmentId id) { return id > 0 && id <= 4; }

    virtual ~IFeature8120GamingAttachments() = default;
    // Empty when the command or the list fails; errcode tells which.
    virtual std::vector<AttachmentId> supportedAttachments() = 0;
    virtual std::vector<AttachmentId> currentAttachments() = 0;
    virtual bool subscribe(const std::vector<AttachmentId>& ids) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onAttachmentChanged(const std::vector<AttachmentId>&) {}
    };
};

class IFeatureForceInclusion8120 {
  public:
    IFeatureForceInclusion8120();
};
static IFeatureForceInclusion8120 ForceInclusion8120;

}  // namespace devio
