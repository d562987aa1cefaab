#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "simulator/DeviceModel.h"

// Frames written and compared as spaced hex text: "10 FF 00 1A 00 00 00".
inline sim::Frame F(const std::string& text) {
    sim::Frame out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(devio::B(std::stoul(token, nullptr, 16)));
    return out;
}

inline std::string H(const sim::Frame& frame) {
    std::string out;
    char buf[4];
    for (auto b : frame) {
        std::snprintf(buf, sizeof buf, "%02X", devio::U(b));
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// A short command padded to its report length.
inline sim::Frame Cmd(const std::string& text) {
    return sim::padToReport(F(text));
}
