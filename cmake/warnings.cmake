# Project-wide warnings, applied per target with pelmar_warnings(target [STRICT]). The debug
# preset stops at the first warning anywhere (PELMAR_WERROR). A STRICT target (the share server,
# its tools, tests and benchmarks) stops at one in every debug build, the sanitizers' and the
# Windows cross-build's too, so none can pile up there.
option(PELMAR_WERROR "Treat every warning as an error" OFF)

function(pelmar_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelmar_warnings(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELMAR_WERROR OR arg_STRICT)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Werror>)
  endif()
endfunction()
