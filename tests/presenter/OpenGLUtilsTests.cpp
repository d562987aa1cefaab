#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OpenGL/GLUtils.h"
#include "OpenGL/MatrixUtil.h"
#include "PresenterTestSupport.h"
#include "platform/core/Log.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLLibrary.h"

namespace {

TEST(MatrixUtil, PerspectiveTranslateRotateAndMultiply) {
    float p[16];
    mtxLoadPerspective(p, 90, 16.0f / 9.0f, 5, 10000);
    const std::pair<int, float> expected[] = {{0, 0.5625f}, {5, 1.0f}, {10, -1.001001f}, {11, -1.0f},
                                              {14, -10.005003f}, {1, 0}, {15, 0}};
    for (auto [i, v] : expected) EXPECT_NEAR(p[i], v, 1e-4) << "element " << i;

    float m[16];
    mtxLoadTranslate(m, 1, 2, -200);
    mtxRotateXApply(m, -180);
    // The y and z columns turn to their negatives; the translation stays.
    const float rotated[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1, 2, -200, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], rotated[i], 1e-5) << "element " << i;

    // A model point (x, y, 0) lands at (x + 1, 2 - y, -200): y flipped, then moved.
    float mvp[16];
    mtxMultiply(mvp, p, m);
    const float x = 10, y = 20;
    const float clipX = mvp[0] * x + mvp[4] * y + mvp[12];
    const float clipW = mvp[3] * x + mvp[7] * y + mvp[15];
    EXPECT_NEAR(clipX / clipW, 0.5625f * 11 / 200, 1e-5);
}

TEST(GLUtils, TypeSizesAndVersionNumbers) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {GL_BYTE, 1}, {GL_UNSIGNED_BYTE, 1}, {GL_SHORT, 2}, {GL_UNSIGNED_SHORT, 2}, {GL_INT, 4},
        {GL_UNSIGNED_INT, 4}, {GL_FLOAT, 4}, {GL_DOUBLE, 0}, {0, 0}};
    for (auto [type, size] : sizes) EXPECT_EQ(GetGLTypeSize(type), size) << type;
    const std::pair<const char*, int> versions[] = {
        {"1.50 NVIDIA", 150}, {"4.10", 410}, {"4.50", 450}, {"3.30 Mesa", 330}, {"", 0}, {"none", 0}, {nullptr, 0}};
    for (auto [text, number] : versions) EXPECT_EQ(GLSLVersionNumber(text), number) << (text ? text : "null");
}

TEST(GLUtils, QuadModelAndTextureSizes) {
    auto quad = mdlLoadQuadModel(16.0f / 9.0f, 1);
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->vertexCount, 4u);
    EXPECT_NEAR(quad->positionData[3], 355.5556f, 1e-3);  // vertex 1 x
    EXPECT_EQ(quad->positionData[7], 200.0f);              // vertex 2 y
    EXPECT_EQ(quad->texcoordData[7], 0.0f);                // vertex 3: top left of the picture
    EXPECT_EQ(quad->indexData, (std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2}));
    EXPECT_EQ(quad->positionBytes + quad->texcoordBytes + quad->normalBytes + quad->indexBytes, 140u);

    struct Case {
        std::uint64_t bufferWidth;
        PFPoint screen;
        PFPoint texture;
    };
    const Case cases[] = {{1440, {2880, 1800}, {1440, 900}},
                          {2880, {2880, 1800}, {2880, 1800}},
                          {1920, {1920, 1080}, {1920, 1080}},
                          {0, {1920, 1080}, {1920, 1080}}};
    for (const auto& c : cases) {
        const PFPoint size = GLImageSizeForScreen(c.bufferWidth, c.screen);
        EXPECT_EQ(size.x, c.texture.x) << c.bufferWidth;
        EXPECT_EQ(size.y, c.texture.y) << c.bufferWidth;
    }
}

class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = platform::gl::Context::create({}, 64, 32);
        ASSERT_TRUE(context_);
        ASSERT_TRUE(context_->makeCurrent());
    }
    std::unique_ptr<platform::gl::Context> context_;
};

TEST_F(GLContextTest, FailedCompileOrLinkAnswersZeroAndPrintsTheComposedText) {
    GLArgs_ args{};
    auto good = srcBuildVertexSource("in vec3 inPosition;\nvoid main() { gl_Position = vec4(inPosition, 1.0); }\n");
    auto bad = srcBuildFragmentSource("this is not a shader\n");
    auto badVertex = srcBuildVertexSource("void main() { undefined(); }\n");
    EXPECT_EQ(good->byteSize, std::int32_t(good->text.size() + 1));
    EXPECT_EQ(good->shaderType, std::uint32_t(GL_VERTEX_SHADER));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(BuildProgram(&args, *good, *bad, false), 0u);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nFailed to compile frag shader:\n#version "), std::string::npos) << out;
    EXPECT_NE(out.find("this is not a shader"), std::string::npos);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(BuildProgram(&args, *badVertex, *bad, false), 0u);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nFailed to compile vtx shader:\n#version "), std::string::npos) << out;
    EXPECT_EQ(out.find("frag shader"), std::string::npos) << "stops at the first failure";
    // No GL error is left pending by the failed builds.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLContextTest, GLErrorsAreReportedByNameAndNeverEndTheProcess) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::uint32_t error;
        const char* printed;
    };
    const Case cases[] = {
        {"enum", [] { glEnable(0x1234); }, GL_INVALID_ENUM, "\nGL_INVALID_ENUM\n\n"},
        {"operation", [] { glBindVertexArray(77); }, GL_INVALID_OPERATION, "\nGL_INVALID_OPERATION\n\n"},
        {"value", [] { glViewport(0, 0, -1, -1); }, GL_INVALID_VALUE, "\nGL_INVALID_VALUE\n\n"},
        {"none", [] {}, 0, ""},
    };
    for (const auto& c : cases) {
        c.fault();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(GetError(), c.error) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(GetError(), 0u) << c.name;
    }
}

TEST_F(GLContextTest, OnlyFlushedFramesArePresented) {
    EXPECT_EQ(context_->readFrame().pixel(0, 0), 0u) << "nothing before the first flush";
    const std::pair<std::array<float, 4>, bool> frames[] = {
        {{1, 0, 0, 1}, true}, {{0, 0, 1, 1}, false}, {{0, 1, 0, 1}, true}, {{1, 1, 1, 1}, false}};
    std::uint32_t shown = 0;
    for (const auto& [colour, flushed] : frames) {
        glClearColor(colour[0], colour[1], colour[2], colour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        if (flushed) {
            context_->flush();
            shown = std::uint32_t(colour[0] * 255) << 24 | std::uint32_t(colour[1] * 255) << 16 |
                    std::uint32_t(colour[2] * 255) << 8 | 0xFF;
        }
        glFinish();
        const auto frame = context_->readFrame();
        EXPECT_EQ(frame.pixel(0, 0), shown);
        EXPECT_EQ(frame.pixel(63, 31), shown);
    }
    EXPECT_EQ(context_->flushCount(), 2u);
    // Taken over, the drawable still holds that frame; it shows nothing until its new user's first.
    platform::gl::Context::discardKept();
    platform::gl::Context::giveBack(std::move(context_), {}, 1);
    context_ = platform::gl::Context::reuse({});
    ASSERT_TRUE(context_);
    EXPECT_EQ(context_->readFrame().pixel(0, 0), 0u);
    EXPECT_EQ(context_->flushCount(), 0u);
}

// A context keeps a bounded number of programs, one per key.
TEST_F(GLContextTest, KeepsAtMostItsBoundOfProgramsOnePerKey) {
    const std::size_t bound = platform::gl::Context::kKeptPrograms;
    for (std::uint32_t n = 1; n <= bound; ++n) EXPECT_TRUE(context_->keepProgram("p" + std::to_string(n), n));
    EXPECT_FALSE(context_->keepProgram("one more", 99));
    EXPECT_EQ(context_->keptProgram("one more"), 0u);
    EXPECT_FALSE(context_->keepProgram("p1", 98)) << "the key has one";
    EXPECT_EQ(context_->keptProgram("p1"), 1u);
    EXPECT_EQ(context_->keptProgram("p" + std::to_string(bound)), std::uint32_t(bound));
}

TEST_F(GLContextTest, ScreenImageIsUploadedOnlyWhenItsSizeMatches) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::uint64_t bufferWidth;
        PFPoint screen;
        bool texture;
    };
    const Case cases[] = {
        {"exact", 16 * 8 * 4, 16, {16, 8}, true},
        {"half-size screen of a doubled list", 16 * 8 * 4, 16, {32, 16}, true},
        {"capture shorter than the screen", 16 * 4 * 4, 16, {16, 8}, false},
        {"capture of another width", 20 * 8 * 4, 20, {16, 8}, false},
        {"width that does not match the bytes", 16 * 8 * 4, 8, {16, 8}, false},
        {"no capture", 0, 0, {16, 8}, false},
    };
    for (const auto& c : cases) {
        GLArgs_ args{};
        ::testing::internal::CaptureStdout();
        InitGLImage(&args, std::vector<std::uint8_t>(c.bytes, 0x80), c.bufferWidth, c.screen);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(args.magnifier.texture != 0, c.texture) << c.name;
        if (args.magnifier.texture) glDeleteTextures(1, &args.magnifier.texture);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
    }
}

TEST(GLLibrary, AnAbsentOrForeignRendererIsALoggedErrorAndNoLibrary) {
    const std::string notShared =
        (std::filesystem::path(::testing::TempDir()) / "velmora-not-a-renderer.so").string();
    std::ofstream(notShared) << "not a shared object\n";
    struct Case {
        std::string file;
        std::string logged;
    };
    const Case cases[] = {
        {"/nonexistent/libOSMesa.so.8", "cannot load the software renderer /nonexistent/libOSMesa.so.8"},
        {notShared, "cannot load the software renderer " + notShared},
        // Loads, but is not a renderer.
        {"libz.so.1", "the renderer libz.so.1 lacks OSMesaCreateContextAttribs"},
    };
    std::vector<std::string> errors;
    platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
        if (level == platform::LogLevel::Error) errors.emplace_back(line);
    });
    for (const auto& c : cases) {
        errors.clear();
        EXPECT_EQ(platform::gl::Library::open(c.file), nullptr) << c.file;
        ASSERT_EQ(errors.size(), 1u) << c.file;
        EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
    }
    platform::setLogSink({});
    std::filesystem::remove(notShared);

    // The installed renderer is the one every context shares, loaded once.
    const auto* shared = platform::gl::Library::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(platform::gl::Library::shared(), shared);
    EXPECT_NE(shared->procAddress("glClear"), nullptr);
}

}  // namespace
