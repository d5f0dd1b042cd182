// What this build of korvel-rooms is: the project's version and the git description of the
// tree it was built from (cmake/KorvelBuildInfo.cmake writes them at build time). Shown by
// --version, the start-up line and the korvel_rooms_build_info metric.
#pragma once

#include <string_view>

namespace korvel::rooms {

struct BuildInfo {
    std::string_view version;   // "0.1.0"
    std::string_view revision;  // "d257c0c", "v0.1.0-3-gd257c0c-dirty", or "unknown"
};

BuildInfo build_info();

}  // namespace korvel::rooms
