# tabulo_check_layer(TARGET LAYER ALLOWED dirs... [FORBIDDEN regex])
# Adds a build step that scans the target's sources before it compiles them, so that an
# include against the order core → services → app fails the build, not a later review.
function(tabulo_check_layer target)
  cmake_parse_arguments(L "" "LAYER;FORBIDDEN" "ALLOWED" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(h|cpp)$" AND NOT source MATCHES "^\\$<" AND NOT source MATCHES "^${CMAKE_BINARY_DIR}")
      if(IS_ABSOLUTE "${source}")
        list(APPEND files "${source}")
      else()
        list(APPEND files "${dir}/${source}")
      endif()
    endif()
  endforeach()
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_layers.stamp")
  string(REPLACE ";" "|" files_arg "${files}")
  string(REPLACE ";" "|" allowed_arg "${L_ALLOWED}")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DLAYER=${L_LAYER}" "-DALLOWED=${allowed_arg}" "-DFORBIDDEN=${L_FORBIDDEN}"
            "-DSOURCES=${files_arg}" "-DSTAMP=${stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake"
    COMMENT "Checking the includes of the ${L_LAYER} layer" VERBATIM)
  add_custom_target(${target}_layers DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_layers)
endfunction()
