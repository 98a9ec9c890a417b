# Project-wide warnings, applied per target with pelmar_warnings(target). A debug build of the
# share server, its tools, tests and benchmarks stops at the first warning, so none can pile up
# there.
function(pelmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/(app/server|tools/[^/]+|tests/server|bench)$")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Werror>)
  endif()
endfunction()
