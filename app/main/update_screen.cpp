/*
 * Builds a bare update screen: a centred bold title 1.4 times the default font size, under the
 * object name "updateScreen". The actions are stored but connected to nothing.
 */
#include "main/update_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pelmar {

UpdateScreen::UpdateScreen(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("updateScreen"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Mise à jour disponible"), this);
  title->setObjectName(QStringLiteral("updateScreenTitle"));
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title, 0, Qt::AlignCenter);
}

}  // namespace pelmar
