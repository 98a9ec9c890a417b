// Stand-in for the screen built by _buildUpdateAlert. Its root widget keeps the object name
// "updateScreen": the screen dispatch tests find the screen by it.
#include "main/main_window_state.h"
#include "main/placeholder_screen.h"

namespace pelmar {

QWidget* MainWindowState::_buildUpdateAlert() {
  return placeholderScreen(QStringLiteral("updateScreen"),
                           QStringLiteral("Mise à jour disponible"));
}

}  // namespace pelmar
