#include "Features/Feature8100OnboardProfiles.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

constexpr std::size_t kProfileChunk = 16;

// 16-bit arguments, each high byte first.
std::vector<Byte> words(std::initializer_list<int> values) {
    std::vector<Byte> out;
    for (int v : values) reply::putBe16(out, static_cast<unsigned>(v));
    return out;
}

}  // namespace

Feature8100OnboardProfiles::Feature8100OnboardProfiles(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8100OnboardProfiles::command(int function, const std::vector<Byte>& params) {
    std::vector<Byte> p;
    return sendFeatureCommand(function, params, p, Cached::No);
}

bool Feature8100OnboardProfiles::GetOnboardProfilesInfo(OnboardProfilesInfo& info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 10, p)) return false;
    for (std::size_t i = 0; i < 7; ++i) info.bytes[i] = U(p[i]);
    info.word = reply::be16(p, 7);
    info.flagA = (U(p[9]) & 0x03u) == 0x02u;
    info.flagB = (U(p[9]) & 0x0Cu) == 0x08u;
    return true;
}

bool Feature8100OnboardProfiles::SetOnboardMode(bool onboard) {
    return command(1, {B(onboard ? 1 : 2)});
}

bool Feature8100OnboardProfiles::IsOnboardMode(bool& onboard) {
    unsigned int value = 0;
    if (!queryFirstByte(2, {}, Cached::No, &value)) return false;
    onboard = value == 1;
    return true;
}

bool Feature8100OnboardProfiles::SetActiveProfile(ProfileId id) {
    return command(3, words({id}));
}

bool Feature8100OnboardProfiles::GetActiveProfile(ProfileId& id) {
    std::vector<Byte> p;
    if (!reply::query(*this, 4, {}, Cached::No, 2, p)) return false;
    id = static_cast<ProfileId>(reply::be16(p, 0));
    return true;
}

bool Feature8100OnboardProfiles::ReadData(int first, int second, std::vector<Byte>& data) {
    std::vector<Byte> p;
    if (!reply::query(*this, 5, words({first, second}), Cached::No, kProfileChunk, p)) return false;
    data = p;
    return true;
}

bool Feature8100OnboardProfiles::BeginWrite(int first, int second, int third) {
    return command(6, words({first, second, third}));
}

bool Feature8100OnboardProfiles::WriteData(const std::vector<Byte>& chunk, int& status) {
    if (chunk.empty() || chunk.size() > kProfileChunk) return false;
    std::vector<Byte> params = chunk;
    params.resize(kProfileChunk, B(0));
    std::vector<Byte> p;
    if (!reply::query(*this, 7, params, Cached::No, 2, p)) return false;
    status = static_cast<int>(reply::be16(p, 0));
    return true;
}

bool Feature8100OnboardProfiles::EndWrite() {
    return command(8, {});
}

bool Feature8100OnboardProfiles::ExecuteMacro(int first, int second) {
    return command(9, words({first, second}));
}

bool Feature8100OnboardProfiles::GetCRC(int first, std::vector<Byte>& value) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(10, words({first}), p, Cached::No)) return false;
    value = p;
    return true;
}

bool Feature8100OnboardProfiles::GetActiveProfileResolution(int& value) {
    unsigned int v = 0;
    if (!queryFirstByte(11, {}, Cached::No, &v)) return false;
    value = static_cast<int>(v);
    return true;
}

bool Feature8100OnboardProfiles::SetActiveProfileResolution(int value) {
    return command(12, {B(static_cast<unsigned>(value))});
}

void Feature8100OnboardProfiles::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function == 0 && payload.size() >= 2) {
        const auto id = static_cast<ProfileId>(reply::be16(payload, 0));
        Producer<Report>::produce([id](Report* s) { s->onProfileActivated(id); },
                                  "Feature8100OnboardProfiles::Report::onProfileActivated");
    } else if (function == 1 && !payload.empty()) {
        const int value = static_cast<int>(U(payload[0]));
        Producer<Report>::produce([value](Report* s) { s->onActiveProfileResolutionChanged(value); },
                                  "Feature8100OnboardProfiles::Report::onActiveProfileResolutionChanged");
    }
}

DEVIO_FEATURE_UNIT(8100, Feature8100OnboardProfiles)

}  // namespace devio
