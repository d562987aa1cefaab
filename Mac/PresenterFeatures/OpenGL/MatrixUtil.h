#pragma once

// 4x4 matrices of floats in column-major order (element column * 4 + row), the layout OpenGL takes
// untransposed. Each routine writes its result through its first argument; angles in degrees.

void mtxLoadPerspective(float* mtx, float fovDegrees, float aspect, float nearZ, float farZ);
void mtxLoadTranslate(float* mtx, float x, float y, float z);
// mtx = mtx x R, R the rotation about the x axis.
void mtxRotateXApply(float* mtx, float degrees);
// ret = lhs x rhs; ret must be a third array.
void mtxMultiply(float* ret, const float* lhs, const float* rhs);
