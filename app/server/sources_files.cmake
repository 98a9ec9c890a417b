list(APPEND pelmar_server_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/listing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media_types.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/path_mapping.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/time_format.cpp
)
