#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A shader source text with its GL shader type.
struct Source_ {
    std::string text;
    std::int32_t byteSize = 0;  // text length + 1
    std::uint32_t shaderType = 0;
};

std::unique_ptr<Source_> srcBuildSource(const char* text, std::uint32_t shaderType);
std::unique_ptr<Source_> srcBuildVertexSource(const char* text);
std::unique_ptr<Source_> srcBuildFragmentSource(const char* text);
void srcDestroySource(std::unique_ptr<Source_> source);
