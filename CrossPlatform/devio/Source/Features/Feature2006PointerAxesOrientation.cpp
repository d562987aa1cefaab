#include "Features/Feature2006PointerAxesOrientation.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature2006PointerAxesOrientation::Feature2006PointerAxesOrientation(Byte index,
                                                                     std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2006PointerAxesOrientation::exchange(int function, const std::vector<Byte>& params,
                                                 unsigned short* out) {
    std::vector<Byte> payload;
    if (!reply::query(*this, function, params, Cached::No, 2, payload)) return false;
    if (out) *out = static_cast<unsigned short>(reply::be16(payload, 0));
    return true;
}

bool Feature2006PointerAxesOrientation::GetOrientation(unsigned short* orientation) {
    return exchange(0, {}, orientation);
}

bool Feature2006PointerAxesOrientation::SetOrientation(unsigned short orientation, unsigned short* out) {
    std::vector<Byte> params;
    reply::putBe16(params, orientation);
    return exchange(1, params, out);
}

DEVIO_FEATURE_UNIT(2006, Feature2006PointerAxesOrientation)

}  // namespace devio
