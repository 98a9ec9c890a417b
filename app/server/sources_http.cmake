list(APPEND pelmar_server_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/local_server.cpp
)
