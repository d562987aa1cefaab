#pragma once

#include <cstdint>

#include "OpenGL/GLArgs.h"

// The laser's GL routines: a coloured glowing dot at the pointer.
std::int32_t lglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, std::uint64_t color,
                           PFPoint screenOrigin, PFPoint screenSize, float dotDiameter);
std::int32_t InitGLLaserShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);
void lUpdateVAO(GLArgs_* args, PFPoint center, float halfSide);
bool lglDrawView(GLArgs_* args, PFPoint center, float radius);
// The pixels a frame at this centre and radius can draw on (outside them it is clear).
PFRect lglDrawBounds(const GLArgs_* args, PFPoint center, float radius);
void lglCleanup(GLArgs_* args);
