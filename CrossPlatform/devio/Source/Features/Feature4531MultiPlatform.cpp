#include "Features/Feature4531MultiPlatform.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

void putSigned16(short* out, const std::vector<Byte>& p, std::size_t at) {
    if (out) *out = static_cast<short>(U(p[at]));
}

}  // namespace

Feature4531MultiPlatform::Feature4531MultiPlatform(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4531MultiPlatform::GetFeatureInfos(int* first, short* b2, short* b3, short* b4, short* b5,
                                               short* b6) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 7, p)) return false;
    if (first) *first = reply::sbe16(p, 0);
    putSigned16(b2, p, 2);
    putSigned16(b3, p, 3);
    putSigned16(b4, p, 4);
    putSigned16(b5, p, 5);
    putSigned16(b6, p, 6);
    return true;
}

bool Feature4531MultiPlatform::GetPlatformDescriptor(short index, std::vector<Byte>* descriptor) {
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {B(static_cast<unsigned>(index))}, Cached::No, 16, p)) return false;
    if (descriptor) *descriptor = p;
    return true;
}

bool Feature4531MultiPlatform::GetHostPlatform(short host, short* b0, short* b1, short* b2, short* b3,
                                               short* b4, short* b5) {
    std::vector<Byte> p;
    if (!reply::query(*this, 2, {B(static_cast<unsigned>(host))}, Cached::No, 6, p)) return false;
    putSigned16(b0, p, 0);
    putSigned16(b1, p, 1);
    putSigned16(b2, p, 2);
    putSigned16(b3, p, 3);
    putSigned16(b4, p, 4);
    putSigned16(b5, p, 5);
    return true;
}

bool Feature4531MultiPlatform::setHostPlatform(short host, short platform) {
    std::vector<Byte> p;
    return sendFeatureCommand(3, {B(static_cast<unsigned>(host)), B(static_cast<unsigned>(platform))}, p,
                              Cached::No);
}

void Feature4531MultiPlatform::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const auto a = static_cast<short>(U(payload[0])), b = static_cast<short>(U(payload[1])),
               c = static_cast<short>(U(payload[2]));
    Producer<Report>::produce([=](Report* s) { s->onPlatformChangeEvent(a, b, c); },
                              "Feature4531MultiPlatform::Report::onPlatformChangeEvent");
}

DEVIO_FEATURE_UNIT(4531, Feature4531MultiPlatform)

}  // namespace devio
