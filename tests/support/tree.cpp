/*
 * Resolves paths from the folder of the running executable, found through Linux's /proc/self/exe
 * link.
 */
#include "support/tree.hpp"

#include <filesystem>

namespace korvel::test {

std::string beside_executable(std::string_view relative) {
    namespace fs = std::filesystem;
    // Read once per process, on the first call.
    static const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    std::string path = (folder / relative).lexically_normal().string();
    // For example, "/x/tests/.." normalises to "/x/", which becomes "/x".
    if (path.size() > 1 && path.back() == '/') path.pop_back();  // "a/b/.." normalises to "a/"
    return path;
}

}  // namespace korvel::test
