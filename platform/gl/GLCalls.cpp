// The GL calls the effect views make, defined here so that nothing links the renderer: each one
// finds its entry in the renderer on its first use (loading the renderer if no context has yet) and
// forwards to it. Without a renderer a call does nothing and answers zero, as GL does with no
// current context. A GL call used anywhere else in the tree is added to this list.
#include "platform/gl/GL.h"
#include "platform/gl/GLLibrary.h"

namespace {

template <class Fn>
Fn entryOf(const char* name) {
    const auto* library = platform::gl::Library::shared();
    return library ? reinterpret_cast<Fn>(library->procAddress(name)) : nullptr;
}

}  // namespace

// The entry is resolved once per call, under the thread-safe initialisation of a local static.
#define VELMORA_GL_CALL(Ret, name, params, args)                     \
    extern "C" Ret GLAPIENTRY name params {                          \
        static const auto entry = entryOf<decltype(&::name)>(#name); \
        if (!entry) return static_cast<Ret>(0);                      \
        return entry args;                                           \
    }

// Context state, clearing and finishing.
VELMORA_GL_CALL(GLenum, glGetError, (void), ())
VELMORA_GL_CALL(const GLubyte*, glGetString, (GLenum name), (name))
VELMORA_GL_CALL(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params))
VELMORA_GL_CALL(void, glEnable, (GLenum cap), (cap))
VELMORA_GL_CALL(void, glDisable, (GLenum cap), (cap))
VELMORA_GL_CALL(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
VELMORA_GL_CALL(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))
VELMORA_GL_CALL(void, glCullFace, (GLenum mode), (mode))
VELMORA_GL_CALL(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
VELMORA_GL_CALL(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha),
                (red, green, blue, alpha))
VELMORA_GL_CALL(void, glClear, (GLbitfield mask), (mask))
VELMORA_GL_CALL(void, glFinish, (void), ())
VELMORA_GL_CALL(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))

// Shaders and programs.
VELMORA_GL_CALL(GLuint, glCreateShader, (GLenum type), (type))
VELMORA_GL_CALL(void, glShaderSource,
                (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),
                (shader, count, string, length))
VELMORA_GL_CALL(void, glCompileShader, (GLuint shader), (shader))
VELMORA_GL_CALL(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint* params), (shader, pname, params))
VELMORA_GL_CALL(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog),
                (shader, bufSize, length, infoLog))
VELMORA_GL_CALL(void, glDeleteShader, (GLuint shader), (shader))
VELMORA_GL_CALL(GLuint, glCreateProgram, (void), ())
VELMORA_GL_CALL(void, glAttachShader, (GLuint program, GLuint shader), (program, shader))
VELMORA_GL_CALL(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar* name),
                (program, index, name))
VELMORA_GL_CALL(void, glLinkProgram, (GLuint program), (program))
VELMORA_GL_CALL(void, glValidateProgram, (GLuint program), (program))
VELMORA_GL_CALL(void, glGetProgramiv, (GLuint program, GLenum pname, GLint* params), (program, pname, params))
VELMORA_GL_CALL(void, glGetProgramInfoLog,
                (GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog),
                (program, bufSize, length, infoLog))
VELMORA_GL_CALL(void, glUseProgram, (GLuint program), (program))
VELMORA_GL_CALL(void, glDeleteProgram, (GLuint program), (program))
VELMORA_GL_CALL(GLint, glGetUniformLocation, (GLuint program, const GLchar* name), (program, name))
VELMORA_GL_CALL(void, glUniform1i, (GLint location, GLint v0), (location, v0))
VELMORA_GL_CALL(void, glUniform1f, (GLint location, GLfloat v0), (location, v0))
VELMORA_GL_CALL(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1))
VELMORA_GL_CALL(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3),
                (location, v0, v1, v2, v3))
VELMORA_GL_CALL(void, glUniformMatrix4fv,
                (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                (location, count, transpose, value))

// Buffers, vertex arrays and drawing.
VELMORA_GL_CALL(void, glGenBuffers, (GLsizei n, GLuint* buffers), (n, buffers))
VELMORA_GL_CALL(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer))
VELMORA_GL_CALL(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
                (target, size, data, usage))
VELMORA_GL_CALL(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))
VELMORA_GL_CALL(void, glGenVertexArrays, (GLsizei n, GLuint* arrays), (n, arrays))
VELMORA_GL_CALL(void, glBindVertexArray, (GLuint array), (array))
VELMORA_GL_CALL(void, glDeleteVertexArrays, (GLsizei n, const GLuint* arrays), (n, arrays))
VELMORA_GL_CALL(void, glEnableVertexAttribArray, (GLuint index), (index))
VELMORA_GL_CALL(void, glVertexAttribPointer,
                (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                 const void* pointer),
                (index, size, type, normalized, stride, pointer))
VELMORA_GL_CALL(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint* params),
                (index, pname, params))
VELMORA_GL_CALL(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices),
                (mode, count, type, indices))

// Frame buffers and reading pixels back.
VELMORA_GL_CALL(void, glGenFramebuffers, (GLsizei n, GLuint* framebuffers), (n, framebuffers))
VELMORA_GL_CALL(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))
VELMORA_GL_CALL(void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), (n, framebuffers))
VELMORA_GL_CALL(GLenum, glCheckFramebufferStatus, (GLenum target), (target))
VELMORA_GL_CALL(void, glGenRenderbuffers, (GLsizei n, GLuint* renderbuffers), (n, renderbuffers))
VELMORA_GL_CALL(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer))
VELMORA_GL_CALL(void, glDeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers))
VELMORA_GL_CALL(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height),
                (target, internalformat, width, height))
VELMORA_GL_CALL(void, glFramebufferRenderbuffer,
                (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer),
                (target, attachment, renderbuffertarget, renderbuffer))
VELMORA_GL_CALL(void, glReadPixels,
                (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels),
                (x, y, width, height, format, type, pixels))

// Textures.
VELMORA_GL_CALL(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
VELMORA_GL_CALL(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
VELMORA_GL_CALL(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
VELMORA_GL_CALL(void, glTexImage2D,
                (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                 GLint border, GLenum format, GLenum type, const GLvoid* pixels),
                (target, level, internalFormat, width, height, border, format, type, pixels))
VELMORA_GL_CALL(void, glGenerateMipmap, (GLenum target), (target))
VELMORA_GL_CALL(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
