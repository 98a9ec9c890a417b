# Project-wide warnings, applied per target with pelmar_warnings(target).
function(pelmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()
