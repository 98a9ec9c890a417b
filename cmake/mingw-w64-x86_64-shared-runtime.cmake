# The MinGW-w64 cross build with the C++ runtime in DLLs (libstdc++, libgcc, winpthread) shipped
# beside the programs. Qt's DLLs, the engine and the application library share one runtime this
# way: C++ objects and exceptions cross between them, which separate static copies would break.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "")
