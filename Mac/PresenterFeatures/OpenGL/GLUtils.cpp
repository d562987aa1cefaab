#include "OpenGL/GLUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "OpenGL/MatrixUtil.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

PFPoint PFMakePoint(float x, float y) { return {x, y}; }
PFRect PFMakeRect(float x, float y, float width, float height) { return {x, y, width, height}; }

std::uint32_t GetGLTypeSize(std::uint32_t type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
            return 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            return 4;
        default:
            return 0;
    }
}

std::uint32_t GetError() {
    std::uint32_t first = 0;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        if (!first) first = error;
        const char* name = nullptr;
        switch (error) {
            case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
            case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
            case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
            case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
            case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
            default: break;
        }
        if (name) std::printf("\n%s\n\n", name);
    }
    return first;
}

namespace {

void attributeBuffer(GLuint location, const void* data, std::uint32_t bytes, std::uint32_t type,
                     std::uint32_t components, bool normalised) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, GLint(components), type, normalised ? GL_TRUE : GL_FALSE,
                          GLsizei(GetGLTypeSize(type) * components), nullptr);
}

}  // namespace

std::uint32_t BuildVAO(const Model_& model) {
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    attributeBuffer(0, model.positionData.data(), model.positionBytes, model.positionComponentType,
                    model.positionComponents, false);
    if (!model.normalData.empty())
        attributeBuffer(1, model.normalData.data(), model.normalBytes, model.normalComponentType,
                        model.normalComponents, false);
    if (!model.texcoordData.empty())
        attributeBuffer(2, model.texcoordData.data(), model.texcoordBytes, model.texcoordComponentType,
                        model.texcoordComponents, true);
    GLuint indices = 0;
    glGenBuffers(1, &indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, model.indexBytes, model.indexData.data(), GL_STATIC_DRAW);
    GetError();
    return vao;
}

void InitGLModel(GLArgs_* args, PFPoint screenOrigin, PFPoint screenSize) {
    args->defaultFBOName = 0;
    args->viewWidth = std::uint32_t(screenSize.x);
    args->viewHeight = std::uint32_t(screenSize.y);
    args->screen = PFMakeRect(screenOrigin.x, screenOrigin.y, screenSize.x, screenSize.y);
    args->retina = 0;
    auto model = mdlLoadQuadModel(screenSize.x / screenSize.y, 1);
    if (!model) return;
    args->vertexArrayObject = BuildVAO(*model);
    args->numElements = model->indexCount;
    args->primType = model->drawMode;
    args->elementType = model->indexType;
    mdlDestroyModel(std::move(model));
    args->model = nullptr;
}

std::uint32_t BuildTexture(const Image_& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(image.format), GLsizei(image.width), GLsizei(image.height), 0,
                 image.format, image.type, image.data.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    GetError();
    return texture;
}

PFPoint GLImageSizeForScreen(std::uint64_t bufferWidth, PFPoint screenSize) {
    // A screen without a high-resolution backing beside one that has it reports doubled sizes.
    if (bufferWidth && screenSize.x / float(bufferWidth) == 2.0f) return {screenSize.x / 2, screenSize.y / 2};
    return screenSize;
}

void InitGLImage(GLArgs_* args, std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth, PFPoint screenSize) {
    const PFPoint size = GLImageSizeForScreen(bufferWidth, screenSize);
    auto image = std::make_unique<Image_>();
    image->width = std::uint32_t(size.x);
    image->height = std::uint32_t(size.y);
    image->format = GL_RGBA;
    image->type = GL_UNSIGNED_BYTE;
    image->rowBytes = image->width * 4;
    const std::size_t expected = std::size_t(image->rowBytes) * image->height;
    if (pixels.empty() || bufferWidth != image->width || pixels.size() != expected) {
        if (!pixels.empty())
            std::printf("\nScreen capture of %zu bytes, %llu pixels wide, does not fit a %ux%u texture\n",
                        pixels.size(), static_cast<unsigned long long>(bufferWidth), image->width, image->height);
        args->magnifier.texture = 0;
        return;
    }
    image->data = std::move(pixels);
    args->magnifier.texture = BuildTexture(*image);
    imgDestroyImage(std::move(image));
}

namespace {

std::atomic<std::uint64_t>& programsBuilt() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

}  // namespace

std::uint64_t ProgramsBuilt() { return programsBuilt().load(); }

int GLSLVersionNumber(const char* versionText) {
    float version = 0;
    if (!versionText || std::sscanf(versionText, "%f", &version) != 1) return 0;
    const float scaled = version * 100.0f;
    return int(scaled);
}

namespace {

void printLog(const char* format, const std::string& log) {
    if (log.size() >= 2) std::printf(format, log.c_str());
}

using GetObjectParameter = void (*)(GLuint, GLenum, GLint*);
using GetObjectLog = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);

std::string infoLog(GLuint object, GetObjectParameter getParameter, GetObjectLog getLog) {
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string text(std::size_t(length), '\0');
    getLog(object, length, &length, text.data());
    text.resize(std::size_t(length < 0 ? 0 : length));
    return text;
}

std::string shaderLog(GLuint shader) { return infoLog(shader, glGetShaderiv, glGetShaderInfoLog); }
std::string programLog(GLuint program) { return infoLog(program, glGetProgramiv, glGetProgramInfoLog); }

// Compiles one stage behind the version line and attaches it; false (nothing left behind) on failure.
bool attachShader(GLuint program, int version, const Source_& source, const char* logFormat,
                  const char* failureFormat) {
    std::string composed(std::size_t(source.byteSize) + 14, '\0');
    const int written = std::snprintf(composed.data(), composed.size(), "#version %d\n%s", version,
                                      source.text.c_str());
    composed.resize(written < 0 ? 0 : std::min<std::size_t>(std::size_t(written), composed.size() - 1));
    GLuint shader = glCreateShader(source.shaderType);
    const GLchar* text = composed.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    printLog(logFormat, shaderLog(shader));
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        std::printf(failureFormat, composed.c_str());
        glDeleteShader(shader);
        return false;
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);
    return true;
}

}  // namespace

std::uint32_t BuildProgram(GLArgs_*, const Source_& vertexSource, const Source_& fragmentSource,
                           bool withTexcoord) {
    const int version =
        GLSLVersionNumber(reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
    GLuint program = glCreateProgram();
    glBindAttribLocation(program, 0, "inPosition");
    if (withTexcoord) glBindAttribLocation(program, 2, "inTexcoord");
    if (!attachShader(program, version, vertexSource, "\nVtx Shader compile log:%s\n",
                      "\nFailed to compile vtx shader:\n%s\n") ||
        !attachShader(program, version, fragmentSource, "\nFrag Shader compile log:\n%s\n",
                      "\nFailed to compile frag shader:\n%s\n")) {
        glDeleteProgram(program);
        return 0;
    }
    glLinkProgram(program);
    ++programsBuilt();
    printLog("\nProgram link log:\n%s\n", programLog(program));
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
        std::printf("\nFailed to link program");
        glDeleteProgram(program);
        return 0;
    }
    glValidateProgram(program);
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    if (!status) {
        std::printf("\nProgram cannot run with current OpenGL State");
        printLog("\nProgram validate log:\n%s\n", programLog(program));
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "diffuseTexture"), 0);
    GetError();
    return program;
}

std::uint32_t InitGLEnvironment() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 0);
    return GetError();
}

void SceneMatrix(const GLArgs_* args, PFPoint translation, float depth, float mvp[16]) {
    float projection[16];
    float modelView[16];
    mtxLoadPerspective(projection, 90, float(args->viewWidth) / float(args->viewHeight), 5, 10000);
    mtxLoadTranslate(modelView, translation.x, translation.y, depth);
    mtxRotateXApply(modelView, -180);
    mtxMultiply(mvp, projection, modelView);
}

void SetupGLScene(GLArgs_* args, PFPoint translation, float depth) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(args->shaderProgram);
    float mvp[16];
    SceneMatrix(args, translation, depth, mvp);
    glUniformMatrix4fv(args->mvpUniformIdx, 1, GL_FALSE, mvp);
}

PFRect SceneCircleBounds(const GLArgs_* args, PFPoint translation, float depth, PFPoint center, float radius) {
    if (!(radius > 0) || !args->viewWidth || !args->viewHeight) return {};
    float mvp[16];
    SceneMatrix(args, translation, depth, mvp);
    float left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
    for (const float dx : {-radius, radius})
        for (const float dy : {-radius, radius}) {
            const float x = center.x + dx;
            const float y = center.y + dy;
            const float clipX = mvp[0] * x + mvp[4] * y + mvp[12];
            const float clipY = mvp[1] * x + mvp[5] * y + mvp[13];
            const float clipW = mvp[3] * x + mvp[7] * y + mvp[15];
            if (!(clipW > 0)) return PFMakeRect(0, 0, float(args->viewWidth), float(args->viewHeight));
            const float windowX = (clipX / clipW + 1) / 2 * float(args->viewWidth);
            const float windowY = (clipY / clipW + 1) / 2 * float(args->viewHeight);
            left = std::min(left, windowX);
            right = std::max(right, windowX);
            bottom = std::min(bottom, windowY);
            top = std::max(top, windowY);
        }
    constexpr float kSpare = 2;
    left = std::floor(left) - kSpare;
    bottom = std::floor(bottom) - kSpare;
    return PFMakeRect(left, bottom, std::ceil(right) + kSpare - left, std::ceil(top) + kSpare - bottom);
}

PFRect PFUnionRect(const PFRect& a, const PFRect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return PFMakeRect(x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y);
}

PFRect PFIntersectRect(const PFRect& a, const PFRect& b) {
    const float x = std::max(a.x, b.x);
    const float y = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width);
    const float top = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || top <= y) return {};
    return PFMakeRect(x, y, right - x, top - y);
}

void DrawGLScene(GLArgs_* args, bool withTexture) {
    if (withTexture) glBindTexture(GL_TEXTURE_2D, args->magnifier.texture);
    glBindVertexArray(args->vertexArrayObject);
    glCullFace(GL_BACK);
    glDrawElements(GL_TRIANGLES, GLsizei(args->numElements), args->elementType, nullptr);
}

std::uint32_t DestroyGLVAO(GLArgs_* args) {
    if (!args->vertexArrayObject) return GetError();
    glBindVertexArray(args->vertexArrayObject);
    for (GLuint index = 0; index < 16; ++index) {
        GLint buffer = 0;
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer) {
            const GLuint name = GLuint(buffer);
            glDeleteBuffers(1, &name);
        }
    }
    GLint elements = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    if (elements) {
        const GLuint name = GLuint(elements);
        glDeleteBuffers(1, &name);
    }
    glDeleteVertexArrays(1, &args->vertexArrayObject);
    args->vertexArrayObject = 0;
    return GetError();
}

void ReleaseProgram(GLArgs_* args) {
    if (args->shaderProgram && !args->programKept) glDeleteProgram(args->shaderProgram);
    args->shaderProgram = 0;
    args->programKept = false;
}

std::int32_t GetUniformLocation(GLArgs_* args, const char* name, const char* missingMessage) {
    const GLint location = glGetUniformLocation(args->shaderProgram, name);
    if (location < 0) {
        if (missingMessage[0] == '\n')
            std::printf("%s\n", missingMessage);
        else
            std::printf("%s", missingMessage);
        args->error = 1;
    }
    return location;
}

void SetPackedColorUniform(std::int32_t location, std::uint64_t packed, float alpha) {
    glUniform4f(location, float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f,
                float(packed & 0xFF) / 255.0f, alpha);
}

std::int32_t BuildEffectProgram(GLArgs_* args, const char* vertexText, const char* fragmentText,
                                bool withTexcoord) {
    // The texts themselves are the key: a program is taken again only for the same shaders.
    std::string key;
    if (args->programKeeper) key = std::string(withTexcoord ? "t\n" : "-\n") + vertexText + '\0' + fragmentText;
    args->programKept = false;
    args->shaderProgram = args->programKeeper ? args->programKeeper->keptProgram(key) : 0;
    if (args->shaderProgram) {
        args->programKept = true;
    } else {
        auto vertex = srcBuildVertexSource(vertexText);
        auto fragment = srcBuildFragmentSource(fragmentText);
        args->shaderProgram = BuildProgram(args, *vertex, *fragment, withTexcoord);
        srcDestroySource(std::move(vertex));
        srcDestroySource(std::move(fragment));
        args->programKept = args->programKeeper && args->programKeeper->keepProgram(key, args->shaderProgram);
    }
    args->mvpUniformIdx = GetUniformLocation(args, "modelViewProjectionMatrix",
                                             "\nNo modelViewProjectionMatrix in magnifier shader!");
    args->radiusUniform = GetUniformLocation(args, "uRadius", "\nShader did not contain the 'uRadius' uniform.");
    args->centerUniform = GetUniformLocation(args, "uCenter", "\nShader did not contain the 'uCenter' uniform.");
    return args->error;
}
