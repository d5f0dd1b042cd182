# cmake -DCOMPILER=... -DCONTEXT=layers_context.cmake -DSOURCE_ROOT=src -DWORK=dir -P layers_check.cmake
# Runs the cases of CONTEXT (triples: layer, header, reachable|hidden), each a one-line file
# preprocessed with the layer's include directories. Then reads every source under SOURCE_ROOT
# for quoted includes that the compiler would find beside the including file, where no wall
# stands.
include(${CONTEXT})
# The compiler's messages are matched below: in English, whatever the locale.
set(ENV{LC_ALL} C)
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(index 0)
while(cases)
  list(POP_FRONT cases layer header expected)
  math(EXPR index "${index} + 1")
  # A hidden header must exist, or the case would pass on a typo.
  if(NOT EXISTS ${SOURCE_ROOT}/${header})
    string(APPEND failures "  ${layer} / ${header}: no such header in the sources\n")
    continue()
  endif()
  set(probe ${WORK}/case${index}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  set(flags "")
  foreach(dir IN LISTS includes_${layer})
    list(APPEND flags -I${dir})
  endforeach()
  execute_process(COMMAND ${COMPILER} -std=c++20 -E -o ${WORK}/case${index}.ii ${flags} ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "reachable")
    if(NOT status EQUAL 0)
      string(APPEND failures "  ${layer} should reach ${header}, but:\n${err}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "  ${layer} reaches ${header}, a header it must not see\n")
  else()
    # Failing for the right reason: this very header was not found, not one that it includes.
    if(NOT err MATCHES "fatal error" OR err MATCHES "In file included from")
      string(APPEND failures "  ${layer} / ${header}: failed for another reason:\n${err}\n")
    endif()
  endif()
endwhile()

# A quoted include is looked for first in the including file's own folder, before any include
# directory: "../main/shell.hpp" from src/game, or "session.hpp" from a core source of
# src/rooms, would go round the walls. Every quoted include must be spelled "<module>/<header>"
# (the module may be a nested folder, "rooms/core/registry.hpp") and must not name a file
# beside the includer. Appends to `out` one line per offence.
function(find_side_doors root out)
  file(GLOB_RECURSE sources ${root}/*.cpp ${root}/*.hpp ${root}/*.h)
  set(found "${${out}}")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    cmake_path(GET source PARENT_PATH folder)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" spelled "${line}")
      if(NOT spelled MATCHES "^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*/[A-Za-z0-9_.-]+$" OR spelled MATCHES "/\\.\\.?$"
         OR EXISTS ${folder}/${spelled})
        string(APPEND found "  ${source}: #include \"${spelled}\" is found beside the file, not through a layer\n")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The reading itself is checked on a small tree with one side door of each kind.
set(doors ${WORK}/side_doors)
file(REMOVE_RECURSE ${doors})
file(WRITE ${doors}/game/a.cpp "#include \"../main/shell.hpp\"\n#include \"game/a.hpp\"\n")
file(WRITE ${doors}/game/a.hpp "#pragma once\n")
file(WRITE ${doors}/main/shell.hpp "#pragma once\n")
file(WRITE ${doors}/rooms/core.cpp "  #  include \"session.hpp\"\n")
file(WRITE ${doors}/rooms/session.hpp "#pragma once\n")
set(fixture_offences "")
find_side_doors(${doors} fixture_offences)
string(REGEX MATCHALL "\n" offence_lines "${fixture_offences}")
list(LENGTH offence_lines offence_count)
if(NOT offence_count EQUAL 2 OR NOT fixture_offences MATCHES "\\.\\./main/shell.hpp"
   OR NOT fixture_offences MATCHES "\"session.hpp\"")
  string(APPEND failures "  the side-door reading missed its fixture's two (or flagged more):\n${fixture_offences}")
endif()
find_side_doors(${SOURCE_ROOT} failures)

if(failures)
  message(FATAL_ERROR "Layer include walls:\n${failures}")
endif()
message(STATUS "${index} include cases as expected, no include found beside its file")
