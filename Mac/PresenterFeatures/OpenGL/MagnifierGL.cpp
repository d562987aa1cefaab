#include "OpenGL/MagnifierGL.h"

#include <algorithm>
#include <cmath>

#include "OpenGL/GLUtils.h"
#include "OpenGL/VignetteGL.h"
#include "platform/gl/GL.h"

std::int32_t mglInitialize(GLArgs_* args, std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth,
                           const char* vertexText, const char* fragmentText, std::uint64_t innerColor,
                           PFPoint screenOrigin, PFPoint screenSize) {
    args->featureType = PFFeatureMagnifier;
    args->magnifier.innerColor = innerColor;
    InitGLModel(args, screenOrigin, screenSize);
    InitGLImage(args, std::move(pixels), bufferWidth, screenSize);
    InitGLMagnifierShaders(args, vertexText, fragmentText);
    InitGLEnvironment();
    return args->error;
}

std::int32_t InitGLMagnifierShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
    BuildEffectProgram(args, vertexText, fragmentText, true);
    args->magnifier.innerMagnifierColorUniform = GetUniformLocation(
        args, "uInnerMagnifierColor", "\nShader did not contain the 'uInnerMagnifierColor' attribute.");
    args->magnifier.innerMagnifierWidthUniform = GetUniformLocation(
        args, "uInnerMagnifierWidth", "\nShader did not contain the 'uInnerMagnifierWidth' attribute.");
    args->magnifier.outterMagnifierColorUniform = GetUniformLocation(
        args, "uOutterMagnifierColor", "\nShader did not contain the 'uOutterMagnifierColor' attribute.");
    args->magnifier.backgroundColorUniform = GetUniformLocation(
        args, "uBackgroundColor", "\nShader did not contain the 'uBackgroundColor' attribute.");
    return args->error;
}

namespace {

// Half the pointer's position, held inside the screen: the scene's translation.
PFPoint magnifierTranslation(const GLArgs_* args, PFPoint center) {
    const float limitX = float(args->viewWidth) / float(args->viewHeight) * 200.0f;
    float cx = center.x;
    float cy = center.y;
    if (std::fabs(cx) > limitX) cx = std::copysign(limitX, cx);
    if (std::fabs(cy) > 200.0f) cy = std::copysign(200.0f, cy);
    return PFMakePoint(cx * 0.5f, cy * 0.5f);
}

float ringWidth(const GLArgs_* args) {
    const float factor = args->retina == 1 ? 1.0f : 2.0f;
    const auto n = std::uint32_t(float(std::min(args->viewWidth, args->viewHeight)) * factor);
    return n ? 7.5f / float(n) * 200.0f : 0.0f;
}

}  // namespace

bool mglDrawView(GLArgs_* args, PFPoint center, float radius) {
    SetupGLScene(args, magnifierTranslation(args, center), -100);
    // Without a usable capture there is nothing to enlarge: the frame stays clear.
    if (!args->magnifier.texture) return GetError() == 0;
    glUniform2f(args->centerUniform, -center.x, center.y);
    glUniform1f(args->radiusUniform, radius);
    glUniform4f(args->magnifier.backgroundColorUniform, 0, 0, 0, 0);
    SetPackedColorUniform(args->magnifier.innerMagnifierColorUniform, args->magnifier.innerColor, 1);
    glUniform4f(args->magnifier.outterMagnifierColorUniform, 0, 0, 0, 1);
    glUniform1f(args->magnifier.innerMagnifierWidthUniform, ringWidth(args));
    if (GetError()) return false;
    DrawGLScene(args, true);
    return GetError() == 0;
}

PFRect mglDrawBounds(const GLArgs_* args, PFPoint center, float radius) {
    // The lens and its outer ring lie within uRadius and half a ring width of uCenter.
    if (!args->magnifier.texture) return {};
    return SceneCircleBounds(args, magnifierTranslation(args, center), -100, PFMakePoint(-center.x, center.y),
                             radius + ringWidth(args) * 0.5f);
}

void mglCleanup(GLArgs_* args) {
    if (args->magnifier.texture) glDeleteTextures(1, &args->magnifier.texture);
    args->magnifier.texture = 0;
    vglCleanup(args);
}
