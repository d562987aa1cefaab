#pragma once

// The OpenGL 3.2 core-profile calls, declared for the software renderer that backs platform::gl.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
