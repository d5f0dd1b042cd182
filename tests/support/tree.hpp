// Where a test finds the tree's files and the build's programs.
#pragma once

#include <string>
#include <string_view>

namespace korvel::test {

// `relative` resolved from the folder of the running test executable, without "." or ".."
// ("../../src/rooms/korvel-rooms" from build/tests/rooms gives …/build/src/rooms/korvel-rooms).
// The build names those paths to a test relative to the test's own folder, so that a test's
// compiled code holds no clone's absolute path: it is the same in every clone, and ccache
// serves one clone's compilations to another.
std::string beside_executable(std::string_view relative);

}  // namespace korvel::test
