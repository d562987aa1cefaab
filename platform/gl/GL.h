#pragma once

// The OpenGL 3.2 core-profile calls. platform::gl defines the ones in use (gl/GLCalls.cpp) and
// forwards them to the software renderer it loads with the first context.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
