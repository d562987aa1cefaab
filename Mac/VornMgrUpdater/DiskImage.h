#pragma once

#include <functional>
#include <string>

namespace demalu::diskImage {

// Mounts a disk image and answers where: the volumes folder plus the image's volume name, or
// that name with " 1", " 2" ... when a volume of that name is already there (the new image never
// takes the place of one already mounted). Empty when the image cannot be mounted.
//
// The stand-in image is a zip archive holding one top-level folder, the volume; mounting unpacks
// it into the volumes folder of the settings.
std::string mount(const std::string& imagePath);

using Mounter = std::function<std::string(const std::string& imagePath)>;
void setMounterForTesting(Mounter mounter);

}  // namespace demalu::diskImage
