#include "OpenGL/LaserGL.h"

#include "OpenGL/GLUtils.h"
#include "OpenGL/VignetteGL.h"
#include "platform/gl/GL.h"

std::int32_t lglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, std::uint64_t color,
                           PFPoint screenOrigin, PFPoint screenSize, float dotDiameter) {
    args->featureType = PFFeatureLaser;
    args->laser.color = color;
    args->laser.dotDiameter = dotDiameter;
    InitGLModel(args, screenOrigin, screenSize);
    InitGLLaserShaders(args, vertexText, fragmentText);
    InitGLEnvironment();
    return args->error;
}

std::int32_t InitGLLaserShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
    BuildEffectProgram(args, vertexText, fragmentText, false);
    args->laser.laserColorUniform =
        GetUniformLocation(args, "uLaserColor", "Shader did not contain the 'uLaserColor' attribute.");
    return args->error;
}

void lUpdateVAO(GLArgs_* args, PFPoint center, float h) {
    const float positions[] = {-center.x - h, center.y - h, 0, h - center.x, center.y - h, 0,
                               h - center.x,  center.y + h, 0, -center.x - h, center.y + h, 0};
    glBindVertexArray(args->vertexArrayObject);
    GLint buffer = 0;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
}

bool lglDrawView(GLArgs_* args, PFPoint center, float radius) {
    lUpdateVAO(args, center, radius * 200.0f);
    SetupGLScene(args, PFMakePoint(0, 0), -200);
    glUniform2f(args->centerUniform, -center.x, center.y);
    glUniform1f(args->radiusUniform, radius / 100.0f * 200.0f);
    SetPackedColorUniform(args->laser.laserColorUniform, args->laser.color, 1);
    if (GetError()) return false;
    DrawGLScene(args, false);
    return GetError() == 0;
}

PFRect lglDrawBounds(const GLArgs_* args, PFPoint center, float radius) {
    // The dot and its glow lie within uRadius of uCenter.
    return SceneCircleBounds(args, PFMakePoint(0, 0), -200, PFMakePoint(-center.x, center.y),
                             radius / 100.0f * 200.0f);
}

void lglCleanup(GLArgs_* args) { vglCleanup(args); }
