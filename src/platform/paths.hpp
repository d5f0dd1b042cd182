// Where the data files are: the resource root and the lookup under it.
//
// A development run (the executable sits in the build tree it was built in) takes the
// source tree's root as resource root; any other run is a packaged one and takes the
// folder of the running executable. The lookup tries the root, then its "_internal"
// sub-folder. Nothing is cached and the working folder plays no part.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

// Absolute path of the running executable, symbolic links resolved.
std::string executable_path();
// True when the executable does not lie in the build tree it was built in.
bool is_packaged_run();
// The resource root of this run, by the rule above.
std::string base_dir();

// The pure rule behind resource_path, for a given root.
std::string resource_path_under(const std::string& root, std::initializer_list<std::string_view> parts);
// The rule behind base_dir, for a given executable path and build tree.
std::string base_dir_for(const std::string& exe_path, const std::string& build_root, const std::string& source_root);

// The data files of a run, under one resource root: the run's own (base_dir) or, for tests
// and tools, a folder of their choosing.
class Resources {
public:
    explicit Resources(std::string root) : root_(std::move(root)) {}
    static Resources of_this_run() { return Resources(base_dir()); }

    const std::string& root() const { return root_; }
    // root/parts... if anything exists there, else root/_internal/parts...
    std::string path(std::initializer_list<std::string_view> parts) const { return resource_path_under(root_, parts); }

private:
    std::string root_;
};

}  // namespace korvel
