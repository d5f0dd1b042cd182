# korvel_hardening(target): the hardening Debian builds every package with (what
# `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all), scoped to one target:
#   -D_FORTIFY_SOURCE=2           glibc checks the sizes of buffers it can see at compile time
#   -fstack-protector-strong      a canary in every function with an array or a local address taken
#   -fstack-clash-protection      large stack allocations probed page by page
#   -fcf-protection               Intel CET's landing pads (x86 only); the executable is marked
#                                 CET-ready only once the C library's start files are too,
#                                 which Debian 12's are not
#   PIE, -z relro -z now          a randomised load address, and the relocation tables read-only
#                                 once every symbol is bound at start
# The room server reads what strangers send it; the game reads files anyone may hand a player.
# Both ship in packages whose users expect what the rest of the distribution has.
#
# Optimised builds only: _FORTIFY_SOURCE does nothing without optimisation (and glibc warns,
# which -Werror makes an error). Not under the sanitizers, which check the same things
# themselves and clash with fortified functions. -DKORVEL_HARDENING=OFF leaves it out, to
# measure what it costs.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(KORVEL_HARDENING "Build optimised trees with the distribution's hardening flags" ON)

set(korvel_hardening_flags "")
if(KORVEL_HARDENING AND NOT KORVEL_SANITIZE AND NOT KORVEL_BUILD_FUZZ)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "KORVEL_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      list(APPEND korvel_hardening_flags ${flag})
    endif()
  endforeach()
  # The linker must be able to make a position-independent executable for PIE to be asked.
  check_pie_supported(OUTPUT_VARIABLE pie_note LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "Hardening: the linker cannot make position-independent executables: ${pie_note}")
  endif()
endif()

function(korvel_hardening target)
  if(NOT korvel_hardening_flags)
    return()
  endif()
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # A definition set elsewhere (a distribution's CPPFLAGS) is undefined first, so the two
  # never disagree.
  target_compile_options(${target} PRIVATE "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                                           "$<${optimised}:${korvel_hardening_flags}>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    # Code for a position-independent executable, not for a shared library (-fPIC, which
    # CMake would choose here): -fPIC lets every global function be interposed at run time,
    # so calls between our own functions stop being inlined.
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  else()
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  endif()
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    target_link_options(${target} PRIVATE "$<${optimised}:-Wl,-z,relro,-z,now>")
  endif()
endfunction()
