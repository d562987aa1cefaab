#include "OpenGL/MatrixUtil.h"

#include <cmath>

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
}

void mtxLoadPerspective(float* mtx, float fovDegrees, float aspect, float nearZ, float farZ) {
    const float f = 1.0f / std::tan(fovDegrees * kDegreesToRadians / 2.0f);
    for (int i = 0; i < 16; ++i) mtx[i] = 0;
    mtx[0] = f / aspect;
    mtx[5] = f;
    mtx[10] = (nearZ + farZ) / (nearZ - farZ);
    mtx[11] = -1;
    mtx[14] = 2 * farZ * nearZ / (nearZ - farZ);
}

void mtxLoadTranslate(float* mtx, float x, float y, float z) {
    for (int i = 0; i < 16; ++i) mtx[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    mtx[12] = x;
    mtx[13] = y;
    mtx[14] = z;
}

void mtxRotateXApply(float* mtx, float degrees) {
    const float radians = degrees * kDegreesToRadians;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    for (int row = 0; row < 4; ++row) {
        const float y = mtx[4 + row];
        const float z = mtx[8 + row];
        mtx[4 + row] = c * y + s * z;
        mtx[8 + row] = c * z - s * y;
    }
}

void mtxMultiply(float* ret, const float* lhs, const float* rhs) {
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += lhs[k * 4 + row] * rhs[column * 4 + k];
            ret[column * 4 + row] = sum;
        }
}
