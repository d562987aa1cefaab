#include "Basics.h"

namespace devio {

thread_local ErrorCode errcode = ERR_NONE;
thread_local std::uint64_t errcode_sys = 0;
thread_local const char* errcode_str = nullptr;

bool g_disable_cccd = false;
bool g_agent_build = false;

Bytes bytes(std::initializer_list<unsigned> values) {
    Bytes out;
    out.reserve(values.size());
    for (unsigned v : values) out.push_back(B(v));
    return out;
}

void set_error(ErrorCode code, std::uint64_t sys, const char* text) {
    errcode = code;
    errcode_sys = sys;
    errcode_str = text;
}

void clear_error() { set_error(ERR_NONE, 0, nullptr); }

const char* error_meaning(ErrorCode code) {
    if (code >= 8 && code <= 20 && code != ERR_NULL_DEVICE) return "protocol-1.0 error reply";
    if (code >= 44 && code <= 53 && code != ERR_INVALID_ARGUMENT) return "protocol-2.0 error reply";
    switch (code) {
        case ERR_NONE: return "no error";
        case ERR_GENERAL: return "general failure";
        case ERR_SHORT_REPLY: return "reply too short";
        case ERR_TIMEOUT: return "no matching reply within the time-out";
        case ERR_NOT_CONNECTED: return "device not connected";
        case ERR_NULL_DEVICE: return "protocol-1.0 error reply, or null device";
        case ERR_KRN10_OTHER: return "protocol-1.0 error reply (other)";
        case ERR_NOT_KRN20: return "device does not speak protocol 2.0";
        case ERR_NO_PIECE: return "no piece can carry the write";
        case ERR_WRITE_ON_READER: return "blocking write on the reader thread";
        case ERR_NO_READER: return "blocking write without a reader thread";
        case ERR_GONE: return "device gone or removed";
        case ERR_EMPTY_CHUNK: return "empty name chunk";
        case ERR_FEATURE_ABSENT: return "feature not present";
        case ERR_HID_WRITE: return "HID write failed";
        case ERR_CAST: return "subscribe cast failed";
        case ERR_INVALID_ARGUMENT: return "invalid argument";
        case ERR_KRN20_OTHER: return "protocol-2.0 error reply (other)";
        case ERR_ABANDONED: return "device abandoned";
        case ERR_ECHO_MISMATCH: return "reply does not echo the request";
        case ERR_GESTURE_DESCRIPTOR: return "descriptor index out of range";
        case ERR_GESTURE_PARAMETER: return "parameter index out of range";
        case ERR_GESTURE_SIZE: return "parameter of the wrong size";
        case ERR_GESTURE_GROUP: return "gesture group not found";
        case ERR_HID_ABORTED: return "HID write aborted or pipe stalled";
        case ERR_ARRIVAL_MISMATCH: return "receiver arrival count mismatch";
        case ERR_REPLAYING: return "setter called during replay";
        case ERR_FIRMWARE_CHANGED: return "firmware changed";
        case ERR_STALE_SWID: return "stale software id";
        case ERR_SHUT_DOWN: return "library shut down";
        case ERR_CONFIG_ITEM: return "unknown configuration item";
        case ERR_RECEIVER_RETRY: return "receiver enumeration failed after retries";
        case ERR_PING_DATA: return "ping answered with other data";
        default: return "unknown";
    }
}

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<Byte> toBin(const std::string& text) {
    std::vector<Byte> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = hexValue(static_cast<unsigned char>(text[i]));
        int lo = hexValue(static_cast<unsigned char>(text[i + 1]));
        if (hi >= 0 && lo >= 0) out.push_back(B(hi * 16 + lo));
    }
    return out;
}

std::string toHex(std::vector<Byte> data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    for (Byte b : data) {
        out.push_back(digits[U(b) >> 4]);
        out.push_back(digits[U(b) & 0xF]);
    }
    return out;
}

std::string toTextOrHex(std::vector<Byte> data) {
    if (data.size() > 3) {
        bool printable = true;
        for (Byte b : data)
            if (U(b) < 0x20 || U(b) > 0x7F) printable = false;
        if (printable) {
            std::string s = "\"";
            for (Byte b : data) s.push_back(static_cast<char>(U(b)));
            return s + "\"";
        }
    }
    return toHex(std::move(data));
}

std::string to_hex(unsigned int value) {
    static const char digits[] = "0123456789ABCDEF";
    if (value == 0) return "0";
    std::string out;
    while (value) {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    }
    return out;
}

}  // namespace devio
