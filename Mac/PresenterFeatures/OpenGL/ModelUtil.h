#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// A vertex model; its arrays belong to the record. An empty array means the attribute is absent.
struct Model_ {
    std::uint32_t vertexCount = 0;
    std::vector<float> positionData;
    std::uint32_t positionComponentType = 0;
    std::uint32_t positionComponents = 0;
    std::uint32_t positionBytes = 0;
    std::vector<float> texcoordData;
    std::uint32_t texcoordComponentType = 0;
    std::uint32_t texcoordComponents = 0;
    std::uint32_t texcoordBytes = 0;
    std::vector<float> normalData;
    std::uint32_t normalComponentType = 0;
    std::uint32_t normalComponents = 0;
    std::uint32_t normalBytes = 0;
    std::vector<std::uint16_t> indexData;
    std::uint32_t indexType = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t indexBytes = 0;
    std::uint32_t drawMode = 0;
};

// The quad that fills the viewport: x from -200*aspect*scale to +200*aspect*scale, y from -200*scale
// to +200*scale, texture row 0 at the top (y = +200).
std::unique_ptr<Model_> mdlLoadQuadModel(float aspect, float scale);
void mdlDestroyModel(std::unique_ptr<Model_> model);
