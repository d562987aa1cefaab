#pragma once

#include <cstdint>

struct Model_;

namespace platform::gl {
class Context;
}

struct PFPoint {
    float x = 0;
    float y = 0;
};

struct PFRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Columns and rows of a picture (rows from the top), the right and bottom ends excluded.
struct PFPixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

enum PFFeatureType : std::int32_t { PFFeatureVignette = 0, PFFeatureMagnifier = 2, PFFeatureLaser = 3 };

// The GL state of one effect view. The effect-specific members sit side by side (only the one of
// featureType is used).
struct GLArgs_ {
    std::int32_t error = 0;
    std::uint32_t defaultFBOName = 0;
    std::uint32_t shaderProgram = 0;
    // The context that keeps the program for later effects (none: the program is the view's own,
    // deleted at its clean-up), and whether it took this one.
    platform::gl::Context* programKeeper = nullptr;
    bool programKept = false;
    std::int32_t mvpUniformIdx = -1;
    std::uint32_t vertexArrayObject = 0;
    Model_* model = nullptr;  // never owned: the quad's data lives in its buffers once built
    std::uint32_t primType = 0;
    std::uint32_t elementType = 0;
    std::uint32_t numElements = 0;
    std::int32_t radiusUniform = -1;
    std::int32_t centerUniform = -1;
    std::uint32_t viewWidth = 0;
    std::uint32_t viewHeight = 0;
    PFRect screen;
    std::int32_t retina = 0;
    std::int32_t featureType = 0;
    struct {
        std::uint64_t bgColor = 0;
        std::int32_t vignetteColorUniform = -1;
        std::int32_t backgroundColorUniform = -1;
    } vignette;
    struct {
        std::uint64_t innerColor = 0;
        std::uint32_t texture = 0;
        std::int32_t innerMagnifierColorUniform = -1;
        std::int32_t innerMagnifierWidthUniform = -1;
        std::int32_t outterMagnifierColorUniform = -1;
        std::int32_t backgroundColorUniform = -1;
    } magnifier;
    struct {
        std::uint64_t color = 0;
        float dotDiameter = 0;
        std::int32_t laserColorUniform = -1;
    } laser;
};
