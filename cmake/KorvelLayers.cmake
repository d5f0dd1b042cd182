# Layers whose headers the compiler can only reach through the link graph.
#
# A layer does not get the source root src/ as its include directory. It gets a folder of its
# own in the build tree, ${PROJECT_BINARY_DIR}/layers/<target>, holding symbolic links to the
# headers its module CMakeLists list, under their usual spelling (<module>/<header>.hpp). A
# target sees its own folder and, through PUBLIC links, the folders of the layers it links,
# and nothing else: an #include of a higher layer's header is "file not found". A header left
# out of every list fails the configure step (korvel_layer_check_headers), so it never falls
# back to being reachable from everywhere.

# korvel_layer(target): makes `target` a layer with an empty header folder, emptied again at
# each configure so that a header taken off a list goes away.
function(korvel_layer target)
  set(dir ${PROJECT_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  target_include_directories(${target} PUBLIC ${dir})
  set_property(TARGET ${target} PROPERTY KORVEL_LAYER_DIR ${dir})
endfunction()

# korvel_layer_headers(target header...): the headers of the calling module (paths relative
# to its folder) that `target` owns, reachable as "<module>/<header>" by the target, by what
# links it, and by nothing else.
function(korvel_layer_headers target)
  get_property(dir TARGET ${target} PROPERTY KORVEL_LAYER_DIR)
  if(NOT dir)
    message(FATAL_ERROR "korvel_layer_headers: ${target} is not a layer (call korvel_layer first)")
  endif()
  foreach(header IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
               OUTPUT_VARIABLE source)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "korvel_layer_headers(${target}): no such header ${source}")
    endif()
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src
               OUTPUT_VARIABLE spelled)
    cmake_path(GET spelled PARENT_PATH folder)
    file(MAKE_DIRECTORY ${dir}/${folder})
    file(CREATE_LINK ${source} ${dir}/${spelled} SYMBOLIC)
    target_sources(${target} PRIVATE ${source})
    set_property(GLOBAL APPEND PROPERTY KORVEL_LAYER_HEADERS ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KORVEL_LAYER_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# korvel_layer_check_headers(): after every module has listed its headers, fails the
# configure step on a header, in a module folder of this build, that no layer lists. The
# folders are globbed again at each build, so a header added later triggers the check too.
function(korvel_layer_check_headers)
  get_property(folders GLOBAL PROPERTY KORVEL_LAYER_FOLDERS)
  get_property(listed GLOBAL PROPERTY KORVEL_LAYER_HEADERS)
  list(REMOVE_DUPLICATES folders)
  set(missing)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${folder}/*.hpp ${folder}/*.h)
    foreach(header IN LISTS headers)
      if(NOT header IN_LIST listed)
        list(APPEND missing ${header})
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "These headers are in no layer: list each with korvel_layer_headers() in "
                        "its folder's CMakeLists.txt:\n  ${text}")
  endif()
endfunction()
