#pragma once

#include <cstdint>

#include "PresenterProducts.h"
#include "simulator/Products.h"

// Values of the two presenter remotes and their receivers that the protocol leaves to the product,
// for the simulator, its scenarios and the tests. The product and model ids come from the device
// library's list, which the application reads too; the rest (names, firmware, battery) are the
// simulator's.
namespace sim::products {

// Model ids as the firmware information composes them (transport id << 16 | first model product id),
// the product ids of the remotes' own channels (behind a receiver and over Bluetooth LE) and of the
// presenter receivers.
using devio::presenter::kCorvexBlePid;
using devio::presenter::kCorvexModelId;
using devio::presenter::kCorvexReceiverPid;
using devio::presenter::kCorvexWirelessPid;
using devio::presenter::kLumenorBlePid;
using devio::presenter::kLumenorModelId;
using devio::presenter::kLumenorReceiverPid;
using devio::presenter::kLumenorWirelessPid;
inline constexpr std::uint16_t kTransportId = static_cast<std::uint16_t>(kLumenorModelId >> 16);
inline constexpr std::uint16_t kLumenorModelPid = static_cast<std::uint16_t>(kLumenorModelId & 0xFFFF);
inline constexpr std::uint16_t kCorvexModelPid = static_cast<std::uint16_t>(kCorvexModelId & 0xFFFF);
static_assert(kCorvexModelId >> 16 == kTransportId, "both models share the transport id");

// Names the remotes report (feature 0x0005) and their device-type code.
inline constexpr const char* kLumenorName = "Lumenor";
inline constexpr const char* kCorvexName = "Corvex";
inline constexpr std::uint8_t kPresenterDeviceType = 0x06;

// Firmware entities: application (type 0) and bootloader (type 1); versions and builds are BCD.
inline constexpr const char* kApplicationPrefix = "MPK";
inline constexpr const char* kBootloaderPrefix = "BOT";
inline constexpr std::uint16_t kApplicationVersion = 0x0105;
inline constexpr std::uint16_t kApplicationBuild = 0x0021;
inline constexpr std::uint16_t kBootloaderVersion = 0x0101;
inline constexpr std::uint16_t kBootloaderBuild = 0x0003;
inline constexpr std::uint8_t kExtendedModelId = 0x01;

// Battery capability (feature 0x1000 function 1) and a fresh remote's level.
inline constexpr std::uint8_t kBatteryLevels = 4;
inline constexpr std::uint8_t kBatteryFlags = 0x02;
inline constexpr std::uint16_t kBatteryCapabilityValue = 0x0000;
inline constexpr std::uint8_t kBatteryCriticalLevel = 5;
inline constexpr std::uint8_t kInitialBatteryLevel = 80;
inline constexpr std::uint8_t kInitialBatteryNextLevel = 50;

// Feature 0x1A00 function 0 answer.
inline constexpr std::uint16_t kPresenterFeatureInfo = 0x0001;

// Pointer speed of a fresh remote (feature 0x2205), 1.0 in 8.8 fixed point.
inline constexpr std::uint16_t kDefaultPointerScaling = 0x0100;

// The simulated bootloader reads the length of the image data that follows the 16-byte header from
// header bytes 0-3 (big-endian); a header that gives 0 announces this many 16-byte blocks.
inline constexpr std::uint32_t kDefaultImageBlocks = 4;

}  // namespace sim::products
