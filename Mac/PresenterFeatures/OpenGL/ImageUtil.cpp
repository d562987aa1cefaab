#include "OpenGL/ImageUtil.h"

void imgDestroyImage(std::unique_ptr<Image_> image) { image.reset(); }
