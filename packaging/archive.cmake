# Read by cpack once per generator. The .tar.gz is the game for players without Debian's
# packages: the game alone (the room server ships as its .deb), unpacking into one folder of
# its own rather than scattering bin/, lib/ and share/ into the current one.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL game)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
