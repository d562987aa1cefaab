#include "OpenGL/VignetteGL.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void vglDrawPicture(std::uint32_t width, std::uint32_t height, std::uint64_t bgColor, PFPoint center,
                    float radius, std::uint8_t* rgba, PFPixelBox* differs) {
    // Outside the circle's reach every pixel is the cover colour, opaque (the shader's mix at 1).
    const std::uint8_t cover[4] = {std::uint8_t((bgColor >> 16) & 0xFF), std::uint8_t((bgColor >> 8) & 0xFF),
                                   std::uint8_t(bgColor & 0xFF), 0xFF};
    const PFPixelBox all{0, 0, int(width), int(height)};
    const PFPixelBox old = differs ? *differs : all;
    const int coverLeft = std::clamp(old.left, 0, int(width)),
              coverRight = std::clamp(old.right, coverLeft, int(width));
    for (int y = std::clamp(old.top, 0, int(height)), end = std::clamp(old.bottom, 0, int(height)); y < end;
         ++y)
        for (int x = coverLeft; x < coverRight; ++x)
            std::memcpy(rgba + (std::size_t(y) * width + std::size_t(x)) * 4, cover, 4);
    if (differs) *differs = {};
    GLArgs_ args;
    args.viewWidth = width;
    args.viewHeight = height;
    const float r = radius / 100.0f * 200.0f;
    const PFPoint c = PFMakePoint(-center.x, center.y);
    const PFRect reach = SceneCircleBounds(&args, PFMakePoint(0, 0), -200, c, r);
    if (reach.width <= 0 || reach.height <= 0) return;
    // The quad lies in the plane z = 0 of the model, so the scene maps a model point (x, y) to clip
    // coordinates through a 3x3 matrix; its inverse takes a pixel's centre back to the point the
    // shader's vPosition holds there.
    float mvp[16];
    SceneMatrix(&args, PFMakePoint(0, 0), -200, mvp);
    const double m[3][3] = {{mvp[0], mvp[4], mvp[12]}, {mvp[1], mvp[5], mvp[13]}, {mvp[3], mvp[7], mvp[15]}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::fabs(det) > 0)) return;
    double inv[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // The adjugate's entry, over the determinant.
            const int r0 = (col + 1) % 3, r1 = (col + 2) % 3, c0 = (row + 1) % 3, c1 = (row + 2) % 3;
            inv[row][col] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    const int left = std::clamp(int(reach.x), 0, int(width));
    const int right = std::clamp(int(reach.x + reach.width), left, int(width));
    const int bottom = std::clamp(int(reach.y), 0, int(height));
    const int top = std::clamp(int(reach.y + reach.height), bottom, int(height));
    // Drawable rows count from the bottom, the picture's from the top.
    if (differs) *differs = {left, int(height) - top, right, int(height) - bottom};
    for (int y = bottom; y < top; ++y) {
        const double ndcY = (double(y) + 0.5) * 2 / double(height) - 1;
        std::uint8_t* out = rgba + (std::size_t(height - 1 - std::uint32_t(y)) * width + std::size_t(left)) * 4;
        for (int x = left; x < right; ++x, out += 4) {
            const double ndcX = (double(x) + 0.5) * 2 / double(width) - 1;
            const double w = inv[2][0] * ndcX + inv[2][1] * ndcY + inv[2][2];
            const float px = float((inv[0][0] * ndcX + inv[0][1] * ndcY + inv[0][2]) / w);
            const float py = float((inv[1][0] * ndcX + inv[1][1] * ndcY + inv[1][2]) / w);
            const float d = std::hypot(px - c.x, py - c.y);
            // smoothstep(r - 1, r, d), then mix(transparent, cover, that), blended by its own
            // opacity over the cleared drawable.
            const float t0 = std::clamp(d - (r - 1.0f), 0.0f, 1.0f);
            const float t = t0 * t0 * (3.0f - 2.0f * t0);
            const long a = std::lround(255.0f * t);
            for (int k = 0; k < 3; ++k) out[k] = std::uint8_t((std::lround(float(cover[k]) * t) * a + 127) / 255);
            out[3] = std::uint8_t((a * a + 127) / 255);
        }
    }
}
