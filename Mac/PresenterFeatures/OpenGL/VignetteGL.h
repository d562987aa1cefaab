#pragma once

#include <cstdint>

#include "OpenGL/GLArgs.h"

// The vignette's GL routines: a cover colour over the screen with a clear circle at the pointer.
std::int32_t vglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, std::uint64_t bgColor,
                           PFPoint screenOrigin, PFPoint screenSize);
std::int32_t InitGLVignetteShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);
// Draw one frame; false when GL reported an error and the frame must not be shown.
bool vglDrawView(GLArgs_* args, PFPoint center, float radius);
bool vglDrawViewAlpha(GLArgs_* args, PFPoint center, float radius, float alpha);
// The pixels a frame at this centre and radius can change from the plain cover (outside them the
// frame is the cover colour wherever the pointer is).
PFRect vglDrawBounds(const GLArgs_* args, PFPoint center, float radius);
void vglCleanup(GLArgs_* args);
// The frame vglDrawView draws in a drawable of width x height, worked out without the renderer (for
// the moments before one is ready): `rgba` receives width x height pixels, top row first, as a frame
// is read back. With `differs`, `rgba` holds already a picture that is the cover colour outside
// *differs (one drawn before, or all of it for fresh memory): only there and where the new circle
// reaches is drawn, and *differs becomes that reach.
void vglDrawPicture(std::uint32_t width, std::uint32_t height, std::uint64_t bgColor, PFPoint center,
                    float radius, std::uint8_t* rgba, PFPixelBox* differs = nullptr);
