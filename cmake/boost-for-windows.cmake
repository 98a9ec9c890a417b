# Boost for the MinGW-w64 build. Debian ships Boost's headers but no Windows libraries: the
# header-only parts (Asio, Beast) are used as they are, and Boost.JSON and Boost.URL are compiled
# from their own source headers into the share server (app/server/boost_sources.cpp).
#
# The include folder holds only a link to Debian's boost folder, so that no other Linux header
# of /usr/include can take the place of one of the Windows toolchain's.
set(PELMAR_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${PELMAR_BOOST_INCLUDE})
if(NOT EXISTS ${PELMAR_BOOST_INCLUDE}/boost)
  file(CREATE_LINK /usr/include/boost ${PELMAR_BOOST_INCLUDE}/boost SYMBOLIC)
endif()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${PELMAR_BOOST_INCLUDE})
# Windows 10 and later; the sockets library and AcceptEx/TransmitFile for Asio.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
  NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
# Asio and Beast templates give more sections than the default object format holds, and
# without any inlining their names overflow even the big format's string table.
target_compile_options(Boost::headers INTERFACE -Wa,-mbig-obj $<$<CONFIG:Debug>:-O1>)
# Compiled into the server library; these names only bring the headers.
add_library(Boost::json INTERFACE IMPORTED)
target_link_libraries(Boost::json INTERFACE Boost::headers)
add_library(Boost::url INTERFACE IMPORTED)
target_link_libraries(Boost::url INTERFACE Boost::headers)
set(PELMAR_BOOST_FROM_SOURCES ON)
