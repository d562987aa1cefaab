#include "OpenGL/SourceUtil.h"

#include "platform/gl/GL.h"

std::unique_ptr<Source_> srcBuildSource(const char* text, std::uint32_t shaderType) {
    auto source = std::make_unique<Source_>();
    source->text = text ? text : "";
    source->byteSize = std::int32_t(source->text.size() + 1);
    source->shaderType = shaderType;
    return source;
}

std::unique_ptr<Source_> srcBuildVertexSource(const char* text) { return srcBuildSource(text, GL_VERTEX_SHADER); }

std::unique_ptr<Source_> srcBuildFragmentSource(const char* text) {
    return srcBuildSource(text, GL_FRAGMENT_SHADER);
}

void srcDestroySource(std::unique_ptr<Source_> source) { source.reset(); }
