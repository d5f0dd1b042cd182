/*
 * Finds the resource root. The executable's path is read from /proc/self/exe; if it lies under the
 * canonical build root, the source root is used, otherwise the executable's own folder. Paths are
 * canonicalised before they are compared, falling back to a normalised absolute path when
 * canonical fails. resource_path_under prefers root/parts and otherwise gives
 * root/_internal/parts.
 */
#include "platform/paths.hpp"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace korvel {
namespace {

// canonical fails when the path does not exist; the absolute, normalised form still lets
// lies_under compare components.
std::string canonical_or_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) c = fs::absolute(p, ec).lexically_normal();
    return c.string();
}

// Compares whole components, so "/a/bc" does not lie under "/a/b"; a folder with no components
// lies under any path.
bool lies_under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

std::string executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link yields an empty path, which lies under no non-empty build root.
    if (ec) return {};
    return canonical_or_absolute(exe);
}

std::string base_dir_for(const std::string& exe_path, const std::string& build_root, const std::string& source_root) {
    const fs::path exe(exe_path);
    if (!build_root.empty() && lies_under(exe, fs::path(canonical_or_absolute(build_root)))) {
        return canonical_or_absolute(source_root);
    }
    return canonical_or_absolute(exe.parent_path());
}

bool is_packaged_run() {
    const std::string exe = executable_path();
    return !lies_under(fs::path(exe), fs::path(canonical_or_absolute(KORVEL_BUILD_ROOT)));
}

std::string base_dir() { return base_dir_for(executable_path(), KORVEL_BUILD_ROOT, KORVEL_SOURCE_ROOT); }

std::string resource_path_under(const std::string& root, std::initializer_list<std::string_view> parts) {
    fs::path direct(root);
    fs::path internal = fs::path(root) / "_internal";
    for (std::string_view part : parts) {
        direct /= fs::path(part);
        internal /= fs::path(part);
    }
    std::error_code ec;
    // An existence check that fails with an error counts as absent, so the _internal path is
    // returned.
    if (fs::exists(direct, ec)) return direct.string();
    return internal.string();
}

}  // namespace korvel
