/*
 * Makes a bare screen with one centred title, bold and 1.4 times the label's font size.
 */
#include "main/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pelmar {

QWidget* placeholderScreen(const QString& objectName, const QString& title) {
  auto* screen = new QWidget;
  screen->setObjectName(objectName);
  auto* layout = new QVBoxLayout(screen);
  auto* label = new QLabel(title, screen);
  // Named after the screen: "about" gives "aboutTitle".
  label->setObjectName(objectName + QStringLiteral("Title"));
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  label->setFont(font);
  layout->addWidget(label, 0, Qt::AlignCenter);
  return screen;
}

}  // namespace pelmar
