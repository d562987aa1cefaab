#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Pixels for a texture; the record owns them.
struct Image_ {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::uint32_t type = 0;
    std::uint32_t rowBytes = 0;
};

void imgDestroyImage(std::unique_ptr<Image_> image);
