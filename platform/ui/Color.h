#pragma once

#include <array>

namespace platform {

// A colour as the drawing code takes it: components in 0..1 in a device RGB space, or a grey
// (white, alpha) in a monochrome space.
struct Color {
    enum class Space { DeviceRGB, Grey };

    Space space = Space::DeviceRGB;
    // DeviceRGB: red, green, blue, alpha. Grey: white, alpha (the rest unused).
    std::array<double, 4> components{0, 0, 0, 1};

    static Color rgba(double r, double g, double b, double a) { return {Space::DeviceRGB, {r, g, b, a}}; }
    static Color grey(double white, double a) { return {Space::Grey, {white, a, 0, 0}}; }

    double alpha() const { return space == Space::Grey ? components[1] : components[3]; }
    bool operator==(const Color&) const = default;
};

}  // namespace platform
