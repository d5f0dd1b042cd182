# korvel_warnings(target): the project's warning set, scoped to one target, and the
# distribution's hardening (KorvelHardening.cmake), which every target of ours gets with it.
include(KorvelHardening)

function(korvel_warnings target)
  korvel_hardening(${target})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual)
  if(KORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
