list(APPEND pelmar_server_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/multipart_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/file_operations.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/request_guard.cpp
)
