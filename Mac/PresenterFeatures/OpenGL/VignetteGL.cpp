#include "OpenGL/VignetteGL.h"

#include "OpenGL/GLUtils.h"
#include "platform/gl/GL.h"

std::int32_t vglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, std::uint64_t bgColor,
                           PFPoint screenOrigin, PFPoint screenSize) {
    args->featureType = PFFeatureVignette;
    args->vignette.bgColor = bgColor;
    InitGLModel(args, screenOrigin, screenSize);
    InitGLVignetteShaders(args, vertexText, fragmentText);
    InitGLEnvironment();
    return args->error;
}

std::int32_t InitGLVignetteShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
    BuildEffectProgram(args, vertexText, fragmentText, false);
    args->vignette.vignetteColorUniform =
        GetUniformLocation(args, "uVignetteColor", "Shader did not contain the 'uVignetteColor' attribute.");
    args->vignette.backgroundColorUniform =
        GetUniformLocation(args, "uBackgroundColor", "Shader did not contain the 'uBackgroundColor' attribute.");
    return args->error;
}

bool vglDrawView(GLArgs_* args, PFPoint center, float radius) { return vglDrawViewAlpha(args, center, radius, 1); }

bool vglDrawViewAlpha(GLArgs_* args, PFPoint center, float radius, float alpha) {
    SetupGLScene(args, PFMakePoint(0, 0), -200);
    glUniform2f(args->centerUniform, -center.x, center.y);
    glUniform1f(args->radiusUniform, radius / 100.0f * 200.0f);
    glUniform4f(args->vignette.vignetteColorUniform, 0, 0, 0, 0);
    SetPackedColorUniform(args->vignette.backgroundColorUniform, args->vignette.bgColor, alpha);
    if (GetError()) return false;
    DrawGLScene(args, false);
    return GetError() == 0;
}

PFRect vglDrawBounds(const GLArgs_* args, PFPoint center, float radius) {
    // The clear circle, soft rim included, lies within uRadius of uCenter.
    return SceneCircleBounds(args, PFMakePoint(0, 0), -200, PFMakePoint(-center.x, center.y),
                             radius / 100.0f * 200.0f);
}

void vglCleanup(GLArgs_* args) {
    DestroyGLVAO(args);
    ReleaseProgram(args);
    args->model = nullptr;
}
