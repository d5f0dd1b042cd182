# Writes the room server's build information (its version and the git description of the tree
# it was built from) as a small C++ source, at every build, and touches the file only when that
# text changes, so an unchanged tree recompiles nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../build_info.cpp -DVERSION=0.1.0 -P KorvelBuildInfo.cmake
# Outside a git checkout (a source tarball) the description is "unknown".
execute_process(COMMAND git -C ${SOURCE_DIR} describe --always --dirty --tags
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR revision STREQUAL "")
  set(revision unknown)
endif()
# It becomes a C++ string and a Prometheus label value: nothing but plain characters.
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "_" revision "${revision}")
set(text "// Written by cmake/KorvelBuildInfo.cmake at build time: do not edit.
#include \"rooms/front/build_info.hpp\"

namespace korvel::rooms {

BuildInfo build_info() { return {\"${VERSION}\", \"${revision}\"}; }

}  // namespace korvel::rooms
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
