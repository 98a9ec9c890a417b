# Project-wide warnings, applied per target with pelmar_warnings(target). The debug preset stops
# at the first warning anywhere (PELMAR_WERROR); other debug builds (sanitizers, the Windows
# cross-build) stop at one in the share server, its tools, tests and benchmarks, so none can
# pile up there.
option(PELMAR_WERROR "Treat every warning as an error" OFF)

function(pelmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELMAR_WERROR OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/(app/server|tools/[^/]+|tests/server|bench)$")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Werror>)
  endif()
endfunction()
