#include "OpenGL/ModelUtil.h"

#include <new>

#include "platform/gl/GL.h"

std::unique_ptr<Model_> mdlLoadQuadModel(float aspect, float scale) {
    std::unique_ptr<Model_> model(new (std::nothrow) Model_);
    if (!model) return nullptr;
    const float x = 200 * aspect * scale;
    const float y = 200 * scale;
    model->vertexCount = 4;
    model->positionData = {-x, -y, 0, x, -y, 0, x, y, 0, -x, y, 0};
    model->positionComponentType = GL_FLOAT;
    model->positionComponents = 3;
    model->positionBytes = 48;
    model->texcoordData = {0, 1, 1, 1, 1, 0, 0, 0};
    model->texcoordComponentType = GL_FLOAT;
    model->texcoordComponents = 2;
    model->texcoordBytes = 32;
    model->normalData = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    model->normalComponentType = GL_FLOAT;
    model->normalComponents = 3;
    model->normalBytes = 48;
    model->indexData = {0, 2, 1, 0, 3, 2};
    model->indexType = GL_UNSIGNED_SHORT;
    model->indexCount = 6;
    model->indexBytes = 12;
    model->drawMode = GL_TRIANGLES;
    return model;
}

void mdlDestroyModel(std::unique_ptr<Model_> model) { model.reset(); }
