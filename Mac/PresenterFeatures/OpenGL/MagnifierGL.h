#pragma once

#include <cstdint>
#include <vector>

#include "OpenGL/GLArgs.h"

// The magnifier's GL routines: a lens that shows the captured screen enlarged two times about the
// pointer. The capture (RGBA, first row the bottom of the screen) is taken over by the texture.
std::int32_t mglInitialize(GLArgs_* args, std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth,
                           const char* vertexText, const char* fragmentText, std::uint64_t innerColor,
                           PFPoint screenOrigin, PFPoint screenSize);
std::int32_t InitGLMagnifierShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);
bool mglDrawView(GLArgs_* args, PFPoint center, float radius);
// The pixels a frame at this centre and radius can draw on (outside them it is clear).
PFRect mglDrawBounds(const GLArgs_* args, PFPoint center, float radius);
void mglCleanup(GLArgs_* args);
