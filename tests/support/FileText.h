#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The whole content of a file; empty when it cannot be read.
inline std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the file holds `expected` (another process writes it), and returns what it last held.
// The guard only stops a hang: a file written at last is seen as soon as it is whole.
inline std::string waitForFileText(const std::string& path, const std::string& expected,
                                   std::chrono::seconds guard = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + guard;
    std::string text = readFileText(path);
    while (text != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        text = readFileText(path);
    }
    return text;
}
