#include "Features/Feature8040BrightnessControl.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature8040BrightnessControl::Feature8040BrightnessControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8040BrightnessControl::getInfo(FeatureInfo& info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 6, p)) return false;
    info.word_0 = static_cast<std::uint16_t>(reply::be16(p, 0));
    info.byte_2 = static_cast<std::uint8_t>(U(p[2]));
    info.byte_3 = static_cast<std::uint16_t>(U(p[3]));
    return true;
}

bool Feature8040BrightnessControl::getBrightness(unsigned short& brightness) {
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {}, Cached::No, 2, p)) return false;
    brightness = static_cast<unsigned short>(reply::be16(p, 0));
    return true;
}

bool Feature8040BrightnessControl::setBrightness(unsigned short brightness) {
    std::vector<Byte> params, p;
    reply::putBe16(params, brightness);
    return sendFeatureCommand(2, params, p, Cached::No);
}

void Feature8040BrightnessControl::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 2) return;
    const auto value = static_cast<unsigned short>(reply::be16(payload, 0));
    Producer<Report>::produce([value](Report* s) { s->onBrightnessChanged(value); },
                              "Feature8040BrightnessControl::Report::onBrightnessChanged");
}

DEVIO_FEATURE_UNIT(8040, Feature8040BrightnessControl)

}  // namespace devio
