# The window's screens. The visual building blocks need only Qt6::Widgets, Qt6::Svg and
# qrcodegen (pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)); the screens
# themselves are built with the rest of the window.
set(pelmar_screen_pieces_sources
  ${CMAKE_CURRENT_LIST_DIR}/svg_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_styles.cpp)

# The public share-link web site, opened on its root page.
set(PELMAR_SHARE_LINK_SITE "https://share.example.org/" CACHE STRING
  "Root page of the public share-link web site (an https address whose path is /)")
if(NOT PELMAR_SHARE_LINK_SITE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/$")
  message(FATAL_ERROR
    "PELMAR_SHARE_LINK_SITE must be an https address whose path is \"/\", "
    "not \"${PELMAR_SHARE_LINK_SITE}\"")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/share_actions.cpp PROPERTIES
  COMPILE_DEFINITIONS "PELMAR_SHARE_LINK_SITE=\"${PELMAR_SHARE_LINK_SITE}\"")

# welcome_screen.cpp, desktop_layout.cpp and small_screen_layout.cpp are listed with the window.
list(APPEND pelmar_screens_sources
  ${pelmar_screen_pieces_sources}
  ${CMAKE_CURRENT_LIST_DIR}/screen_widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/share_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/share_settings_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_view_placeholder.cpp)
