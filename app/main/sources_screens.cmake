# The window's visual building blocks. They need Qt6::Widgets, Qt6::Svg and qrcodegen
# (pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)).
list(APPEND pelmar_screens_sources
  ${CMAKE_CURRENT_LIST_DIR}/svg_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_styles.cpp)
