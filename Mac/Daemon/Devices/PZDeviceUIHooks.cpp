#include "Devices/PZDeviceUIHooks.h"

std::function<bool()>& PZDeviceUIHooks::isPresentationMode() {
    static std::function<bool()> f;
    return f;
}
std::function<void(std::function<void()>)>& PZDeviceUIHooks::detectPresentationNow() {
    static std::function<void(std::function<void()>)> f;
    return f;
}
std::function<bool()>& PZDeviceUIHooks::presentationEndDoubtful() {
    static std::function<bool()> f;
    return f;
}
std::function<void()>& PZDeviceUIHooks::stopCurrentFeature() {
    static std::function<void()> f;
    return f;
}
std::function<bool()>& PZDeviceUIHooks::isFocusScreenActive() {
    static std::function<bool()> f;
    return f;
}
std::function<std::optional<platform::desktop::Screen>()>& PZDeviceUIHooks::privateScreen() {
    static std::function<std::optional<platform::desktop::Screen>()> f;
    return f;
}
std::function<void()>& PZDeviceUIHooks::makeCursorControl() {
    static std::function<void()> f;
    return f;
}
std::function<void(PZDevice*)>& PZDeviceUIHooks::menuDeviceArrival() {
    static std::function<void(PZDevice*)> f;
    return f;
}
std::function<void(std::uint64_t)>& PZDeviceUIHooks::menuDeviceRemovedWithModel() {
    static std::function<void(std::uint64_t)> f;
    return f;
}
std::function<void(std::uint32_t)>& PZDeviceUIHooks::menuBlankReceiverArrival() {
    static std::function<void(std::uint32_t)> f;
    return f;
}
std::function<void(const std::string&)>& PZDeviceUIHooks::menuAdvancedSettings() {
    static std::function<void(const std::string&)> f;
    return f;
}
std::function<void(PZDevice&)>& PZDeviceUIHooks::updateDeviceConnected() {
    static std::function<void(PZDevice&)> f;
    return f;
}
std::function<void(PZDevice&)>& PZDeviceUIHooks::updateDeviceRemoved() {
    static std::function<void(PZDevice&)> f;
    return f;
}
void PZDeviceUIHooks::reset() {
    isPresentationMode() = nullptr;
    detectPresentationNow() = nullptr;
    presentationEndDoubtful() = nullptr;
    stopCurrentFeature() = nullptr;
    isFocusScreenActive() = nullptr;
    privateScreen() = nullptr;
    makeCursorControl() = nullptr;
    menuDeviceArrival() = nullptr;
    menuDeviceRemovedWithModel() = nullptr;
    menuBlankReceiverArrival() = nullptr;
    menuAdvancedSettings() = nullptr;
    updateDeviceConnected() = nullptr;
    updateDeviceRemoved() = nullptr;
}
