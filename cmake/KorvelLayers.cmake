# korvel_layer(target): makes `target` one of the layers of src/LAYERS.md. Our headers are
# spelled from src/ ("platform/draw.hpp"), so a layer and whatever links it see that root;
# which of them a layer may include is the table's business, checked by layers_test.
function(korvel_layer target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVEL_LAYERS ${target})
endfunction()
