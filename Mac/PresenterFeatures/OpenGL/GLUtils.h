#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OpenGL/GLArgs.h"
#include "OpenGL/ImageUtil.h"
#include "OpenGL/ModelUtil.h"
#include "OpenGL/SourceUtil.h"

// GL routines shared by the effect views; all work on the current context.

PFPoint PFMakePoint(float x, float y);
PFRect PFMakeRect(float x, float y, float width, float height);

std::uint32_t GetGLTypeSize(std::uint32_t type);
std::uint32_t BuildVAO(const Model_& model);
void InitGLModel(GLArgs_* args, PFPoint screenOrigin, PFPoint screenSize);
std::uint32_t BuildTexture(const Image_& image);
// Uploads a captured screen (RGBA, first row the bottom of the screen) as the magnifier's texture.
// The pixels are taken over and released here. A capture whose size does not match the texture the
// screen needs is not used: the magnifier then has no texture and shows nothing.
void InitGLImage(GLArgs_* args, std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth, PFPoint screenSize);
// The texture size a screen needs from a capture bufferWidth pixels wide.
PFPoint GLImageSizeForScreen(std::uint64_t bufferWidth, PFPoint screenSize);
// 0 when a shader does not compile or the program does not link; what was built is deleted then.
std::uint32_t BuildProgram(GLArgs_* args, const Source_& vertexSource, const Source_& fragmentSource,
                           bool withTexcoord);
// Programs compiled and linked so far in the process (tests, benchmarks).
std::uint64_t ProgramsBuilt();
// The "#version" number for a shading-language version text ("4.50 ..." gives 450); 0 when none.
int GLSLVersionNumber(const char* versionText);
std::uint32_t InitGLEnvironment();
void SetupGLScene(GLArgs_* args, PFPoint translation, float depth);
// The projection times model view of a scene set up with this translation and depth.
void SceneMatrix(const GLArgs_* args, PFPoint translation, float depth, float mvp[16]);
// The drawable pixels (whole pixels, origin at the bottom left) that a circle of `radius` model units
// around `center` reaches in a scene set up with this translation and depth, with two pixels to
// spare on each side; empty when the radius is not positive.
PFRect SceneCircleBounds(const GLArgs_* args, PFPoint translation, float depth, PFPoint center, float radius);
// Rectangles as sets of pixels: the smallest one holding both (an empty one adds nothing), and the
// common part (empty when there is none).
PFRect PFUnionRect(const PFRect& a, const PFRect& b);
PFRect PFIntersectRect(const PFRect& a, const PFRect& b);
void DrawGLScene(GLArgs_* args, bool withTexture);
std::uint32_t DestroyGLVAO(GLArgs_* args);
// Deletes the args' program unless its context keeps it.
void ReleaseProgram(GLArgs_* args);
// Reads every pending GL error and prints the names of the known ones. Answers the first error
// seen (0 when there was none), so that a caller can skip the frame; it never ends the process.
std::uint32_t GetError();

// The location of a uniform of the args' program; when the shader has none, prints the message (a
// message that starts with a line break as a line) and sets args->error.
std::int32_t GetUniformLocation(GLArgs_* args, const char* name, const char* missingMessage);
// Sets a colour uniform from a packed 0xRRGGBB colour and an alpha.
void SetPackedColorUniform(std::int32_t location, std::uint64_t packed, float alpha);
// Builds an effect's program from its two texts, or takes the one args->programKeeper keeps for
// them, and looks up the uniforms every effect has.
std::int32_t BuildEffectProgram(GLArgs_* args, const char* vertexText, const char* fragmentText,
                                bool withTexcoord);
