#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devio {

// A byte of a Korrin message; a type of its own rather than plain char.
enum class Byte : std::uint8_t {};
using Bytes = std::vector<Byte>;

inline constexpr Byte B(unsigned v) { return static_cast<Byte>(v & 0xFF); }
inline constexpr unsigned U(Byte b) { return static_cast<unsigned>(b); }
// Builds a byte vector from numbers: bytes({0x10, 0xFF, 0x00}).
Bytes bytes(std::initializer_list<unsigned> values);

// The library's error codes. The numbers are the contract; names are ours.
enum ErrorCode : std::uint32_t {
    ERR_NONE = 0,
    ERR_GENERAL = 1,
    ERR_SHORT_REPLY = 2,
    ERR_TIMEOUT = 4,
    ERR_NOT_CONNECTED = 5,
    ERR_KRN10_BASE = 8,          // 8..20: protocol-1.0 error e < 13 gives 8 + e
    ERR_NULL_DEVICE = 19,
    ERR_KRN10_OTHER = 21,
    ERR_NOT_KRN20 = 22,
    ERR_NO_PIECE = 25,
    ERR_WRITE_ON_READER = 26,
    ERR_NO_READER = 27,
    ERR_GONE = 28,
    ERR_EMPTY_CHUNK = 29,
    ERR_FEATURE_ABSENT = 30,
    ERR_HID_WRITE = 40,
    ERR_CAST = 43,
    ERR_KRN20_BASE = 44,         // 44..53: protocol-2.0 error e < 10 gives 44 + e
    ERR_INVALID_ARGUMENT = 46,
    ERR_KRN20_OTHER = 54,
    ERR_ABANDONED = 55,
    ERR_ECHO_MISMATCH = 56,
    ERR_GESTURE_DESCRIPTOR = 57,
    ERR_GESTURE_PARAMETER = 58,
    ERR_GESTURE_SIZE = 59,
    ERR_GESTURE_GROUP = 60,
    ERR_HID_ABORTED = 61,
    ERR_ARRIVAL_MISMATCH = 65,
    ERR_REPLAYING = 66,
    ERR_FIRMWARE_CHANGED = 67,
    ERR_STALE_SWID = 68,
    ERR_SHUT_DOWN = 72,
    ERR_CONFIG_ITEM = 76,
    ERR_RECEIVER_RETRY = 77,
    ERR_PING_DATA = 78,
};

// The calling thread's error record.
extern thread_local ErrorCode errcode;
extern thread_local std::uint64_t errcode_sys;
extern thread_local const char* errcode_str;

// Stores the whole record (failing operations call this just before returning).
void set_error(ErrorCode code, std::uint64_t sys = 0, const char* text = nullptr);
void clear_error();

// Saves the record around an inner call that must not disturb it.
struct ErrorRecordSaver {
    ErrorCode code = errcode;
    std::uint64_t sys = errcode_sys;
    const char* text = errcode_str;
    ~ErrorRecordSaver() { set_error(code, sys, text); }
};

// Fixed texts of the error table.
namespace errtext {
inline constexpr const char* CANNOT_CAST = "cannot cast feature to proper type";
inline constexpr const char* LOAD_FEATURE_CAST = "load_feature cannot cast root feature";
inline constexpr const char* LOAD_FEATURE_ROOT_CAST = "load_feature_root cannot cast root feature";
inline constexpr const char* CANNOT_CREATE_ROOT = "cannot create root feature";
inline constexpr const char* RESPONSE_MISMATCH = "response does not match command";
inline constexpr const char* NULL_DEVICE_SET_CONN = "null device pointer passed to set_receiver_connection_state!";
inline constexpr const char* NULL_DEVICE_READ_CONN = "null device pointer passed to read_receiver_connection_state!";
inline constexpr const char* NULL_DEVICE_READ_NAME =
    "null device pointer passed to read_receiver_paired_device_name!";
inline constexpr const char* SUBSCRIBE_CAST = "dynamic pointer cast in subscribe failed";
inline constexpr const char* ARRIVAL_MISMATCH = "Omnira device arrival unique count mismatch";
inline constexpr const char* RECEIVER_RETRY = "Omnira device enumeration failed after max retry attempts";
}  // namespace errtext

// A short description of a code for logs and diagnostics.
const char* error_meaning(ErrorCode code);

// Transport kind of a hardware channel.
enum class BusType : int { Usb = 0, Receiver = 1, Bluetooth = 2, BluetoothLe = 3, BlekorLe = 4 };

enum class Delivery : int { Queued = 0, Immediate = 1 };

enum class Cached : int { No = 0, Yes = 1 };

enum class ConfigItem : int {
    BluetoothDevices = 0,
    BluetoothLeDevices = 1,
    BleAttach = 2,
    BleWrite = 3,
    ReceiverDevices = 4,
    UsbDevices = 5,
    DisableCccd = 6,
    StaleReplyWorkaround = 7,
    GenericReplyCache = 8,
};

// Process-wide switch for ConfigItem 6; it outlives any manager.
extern bool g_disable_cccd;

// Set by the analytics agent before it starts the library: in the agent a Bluetooth remote that
// comes back with a new handle is reported connected by the bus itself (MacOSDevice::reportConnect).
extern bool g_agent_build;

// Text helpers.
int hexValue(int c);
std::vector<Byte> toBin(const std::string& text);
std::string toHex(std::vector<Byte> bytes);
std::string toTextOrHex(std::vector<Byte> bytes);
std::string to_hex(unsigned int value);

}  // namespace devio
