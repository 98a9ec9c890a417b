list(APPEND pelmar_server_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/local_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/websocket_session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/client_registry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/routes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_names.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/read_routes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/change_routes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/replies.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/content_disposition.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/request_log.cpp
)
