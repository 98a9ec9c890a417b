#include "main/style/button_styles.h"

#include "main/style/palette.h"
#include "main/style/svg_icon.h"

namespace pelmar {

ButtonColors buttonColors(ButtonStyle style) {
  using namespace colors;
  switch (style) {
    case ButtonStyle::Primary:
      return {QColor::fromRgba(kThemeGreen), QColor::fromRgba(kThemeGreenDark), Qt::white};
    case ButtonStyle::Secondary:
      return {QColor::fromRgba(kSlateLight), QColor::fromRgba(kSlateBorder),
              QColor::fromRgba(kNearBlack)};
    case ButtonStyle::Danger:
      return {QColor::fromRgba(kRedLight), QColor::fromRgba(kRedLighter),
              QColor::fromRgba(kRedText)};
  }
  return {};
}

void styleButton(QPushButton* button, const ButtonLook& look) {
  const ButtonColors c = buttonColors(look.style);
  const int height = look.height;
  // A radius of half the fixed height is what makes the ends round; the pressed state keeps
  // the hover colour so a click does not flash back to the resting one.
  button->setFixedHeight(height);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: %3; border: none;"
                     " border-radius: %4px; padding: 0 %5px; font-weight: %6; }"
                     "QPushButton:hover, QPushButton:pressed { background-color: %2; }"
                     // Narrow pages ask for less padding, so two buttons fit side by side.
                     "QPushButton[narrow=\"true\"] { padding: 0 10px; }")
          .arg(c.background.name(), c.hovered.name(), c.foreground.name())
          .arg(height / 2)
          .arg(height / 2 + 4)
          .arg(look.bold ? 700 : 500));
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(false);
  if (look.icon.isEmpty()) {
    button->setIcon(QIcon());
  } else {
    button->setIcon(svgIcon(look.icon, c.foreground));
    button->setIconSize(QSize(look.iconSize, look.iconSize));
  }
}

QPushButton* makeButton(const QString& text, const ButtonLook& look, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  styleButton(button, look);
  return button;
}

}  // namespace pelmar
