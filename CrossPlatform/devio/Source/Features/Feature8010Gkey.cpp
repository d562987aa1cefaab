#include "Features/Feature8010Gkey.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature8010Gkey::Feature8010Gkey(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8010Gkey::GetCount(int& count) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::Yes, &value)) return false;
    count = static_cast<int>(value);
    return true;
}

bool Feature8010Gkey::GetPhysicalLayout(GkeyLayout& layout) {
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {}, Cached::Yes, 2, p)) return false;
    layout = reply::be16(p, 0);
    return true;
}

bool Feature8010Gkey::EnableSoftwareControl(bool enable) {
    std::vector<Byte> p;
    return sendFeatureCommand(2, {B(enable ? 1 : 0)}, p, Cached::No);
}

void Feature8010Gkey::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 4) return;
    Producer<Report>::produce([payload](Report* s) { s->onButtonReport(payload); },
                              "IFeature8010Gkey::Report::onButtonReport");
}

DEVIO_FEATURE_UNIT(8010, Feature8010Gkey)

}  // namespace devio
