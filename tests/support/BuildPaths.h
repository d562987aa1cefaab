#pragma once

#include <string>

// Where this build's source tree and helper programs are. The values live in one generated source
// per test executable, so no compile flag carries a clone's own folder: a fresh clone in another
// folder reuses the compile cache for every test file.
namespace build_paths {
const std::string& sourceDir();
// The cmake program the build was made with (to run the build's own scripts, cmake/*.cmake).
const std::string& cmakeCommand();
// The built program of that target name (empty when the build has no such program).
const std::string& program(const std::string& target);
}  // namespace build_paths
