# Read by cpack once per generator. The .tar.gz is the game for players without Debian's
# packages: the game alone (the room server ships as its .deb), unpacking into one folder of
# its own rather than scattering bin/, lib/ and share/ into the current one.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL game)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# The packages' archive writer (libarchive) turns each file name into the characters of the
# locale cpack runs in: in the POSIX locale (LANG unset, as in many build environments) that
# is ASCII, and "château 128x128.PNG" cannot be written. The data files keep their names;
# cpack writes them in a UTF-8 locale instead, which the archive writer picks up from the
# environment when it starts each archive. C.UTF-8 is part of the C library on Debian.
set(korvel_ctype "$ENV{LC_ALL}")
if(korvel_ctype STREQUAL "")
  set(korvel_ctype "$ENV{LC_CTYPE}")
endif()
if(korvel_ctype STREQUAL "")
  set(korvel_ctype "$ENV{LANG}")
endif()
if(NOT korvel_ctype MATCHES "[Uu][Tt][Ff]-?8")
  set(ENV{LC_ALL} C.UTF-8)
endif()
