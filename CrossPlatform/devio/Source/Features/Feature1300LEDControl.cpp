#include "Features/Feature1300LEDControl.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
const char* const kStateWords[] = {"Off",    "On",       "Blink",     "Traveling",
                                   "RampUp", "RampDown", "HeartBeat", "Breathing"};

// LED indexes are never negative; one is refused before anything is sent.
bool validLed(int led) {
    if (led >= 0) return true;
    set_error(ERR_INVALID_ARGUMENT);
    return false;
}
}  // namespace

Feature1300LEDControl::Feature1300LEDControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1300LEDControl::ledQuery(int function, int led, std::size_t minBytes,
                                     std::vector<Byte>& payload) {
    if (!validLed(led)) return false;
    return reply::query(*this, function, {B(static_cast<unsigned>(led))}, Cached::No, minBytes, payload);
}

bool Feature1300LEDControl::GetLEDCount(int& count) {
    return reply::queryBytes(*this, 0, {}, Cached::No, &count);
}

bool Feature1300LEDControl::GetLEDInfo(int led, LEDInfo& info) {
    std::vector<Byte> payload;
    if (!ledQuery(1, led, 6, payload)) return false;
    info = LEDInfo{static_cast<LEDType>(U(payload[0])), U(payload[1]), U(payload[2]), reply::be16(payload, 3),
                   U(payload[5])};
    return true;
}

bool Feature1300LEDControl::HasSWControl(bool& on) {
    unsigned int v = 0;
    if (!reply::queryBytes(*this, 2, {}, Cached::No, &v)) return false;
    on = v != 0;
    return true;
}

bool Feature1300LEDControl::SetSWControl(bool on) {
    return reply::sendSwitch(*this, 3, on);
}

bool Feature1300LEDControl::GetLEDState(int led, LEDCapability& state) {
    std::vector<Byte> payload;
    if (!ledQuery(4, led, 2, payload)) return false;
    state = static_cast<LEDCapability>(U(payload[1]));
    return true;
}

bool Feature1300LEDControl::GetLEDStateAdditionalInfo(int led, LEDCapability& state, int& value,
                                                      bool& hasExtra, int& extra) {
    std::vector<Byte> payload;
    if (!ledQuery(4, led, 6, payload)) return false;
    state = static_cast<LEDCapability>(U(payload[1]));
    value = static_cast<int>(U(payload[3]));
    hasExtra = U(payload[4]) == 1;
    extra = hasExtra ? static_cast<int>(U(payload[5])) : 0;
    return true;
}

bool Feature1300LEDControl::SetLEDState(int led, LEDCapability state, int a, int b, int c) {
    if (!validLed(led)) return false;
    std::vector<Byte> params{B(static_cast<unsigned>(led))};
    for (unsigned v : {static_cast<unsigned>(state), static_cast<unsigned>(a), static_cast<unsigned>(b),
                       static_cast<unsigned>(c)})
        reply::putBe16(params, v);
    std::vector<Byte> payload;
    return sendFeatureCommand(5, params, payload, Cached::No);
}

bool Feature1300LEDControl::GetNvConfig(int led, LEDNvConfig& config) {
    std::vector<Byte> payload;
    if (!ledQuery(6, led, 2, payload)) return false;
    config = static_cast<LEDNvConfig>(U(payload[1]));
    return true;
}

bool Feature1300LEDControl::SetNvConfig(int led, LEDNvConfig config) {
    if (!validLed(led)) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(7, {B(static_cast<unsigned>(led)), B(config)}, payload, Cached::No);
}

std::string Feature1300LEDControl::LEDTypeToString(LEDType type) {
    switch (type) {
        case Battery:
            return "Battery";
        case DPI:
            return "DPI";
        case Profile:
            return "Profile";
        case Logo:
            return "Logo";
        case Cosmetic:
            return "Cosmetic";
    }
    return "Unknown";
}

std::string Feature1300LEDControl::LEDCapabilityToString(std::uint32_t capabilities) {
    std::string text;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (capabilities & (1u << bit)) text += std::string(kStateWords[bit]) + " ";
    return text;
}

std::string Feature1300LEDControl::LEDStateToString(LEDCapability state) {
    for (unsigned bit = 1; bit < 8; ++bit)
        if (static_cast<std::uint32_t>(state) == (1u << bit)) return kStateWords[bit];
    return "Off";
}

std::string Feature1300LEDControl::LEDNvConfigToString(LEDNvConfig config) {
    switch (config) {
        case AlwaysOff:
            return "AlwaysOff";
        case AlwaysOn:
            return "AlwaysOn";
        case None:
            return "None";
        case OnThenOff:
            return "OnThenOff";
    }
    return "None";
}

DEVIO_FEATURE_UNIT(1300, Feature1300LEDControl)

}  // namespace devio
