/*
 * Maps each button style to its background, hover and foreground colours, and turns them into a
 * pill-shaped style sheet with an optional tinted icon; makeButton creates a button and styles it
 * in one step.
 */
#include "button_styles.h"

#include "screen_colors.h"
#include "svg_icon.h"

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
      return {QColor::fromRgba(kRedLight), QColor::fromRgba(kRedLighter), QColor::fromRgba(kRed)};
  }
  // Reached only for a value outside the enumeration; the three default colours are invalid.
  return {};
}

void styleButton(QPushButton* button, ButtonStyle style, const QString& iconMarkup, int iconSize,
                 int height, bool bold) {
  ButtonColors c = buttonColors(style);
  // A radius of half the fixed height is what makes the ends round; the pressed state keeps
  // the hover colour so a click does not flash back to the resting one.
  button->setFixedHeight(height);
  // The first arg() fills %1 to %3 with the colour names, and each later arg() takes the next
  // lowest marker. With the default height of 40 that gives a 20px radius, 24px side padding and
  // weight 500 (700 when bold). name() writes #rrggbb, so any alpha in the colours is dropped.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: %3; border: none;"
                     " border-radius: %4px; padding: 0 %5px; font-weight: %6; }"
                     "QPushButton:hover, QPushButton:pressed { background-color: %2; }")
          .arg(c.background.name(), c.hovered.name(), c.foreground.name())
          .arg(height / 2)
          .arg(height / 2 + 4)
          .arg(bold ? 700 : 500));
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(false);
  // Clearing the icon explicitly lets a second call on the same button remove an icon an earlier
  // call set.
  if (iconMarkup.isEmpty()) {
    button->setIcon(QIcon());
  } else {
    button->setIcon(svgIcon(iconMarkup, c.foreground));
    button->setIconSize(QSize(iconSize, iconSize));
  }
}

QPushButton* makeButton(ButtonStyle style, const QString& text, const QString& iconMarkup,
                        int iconSize, int height, bool bold, QWidget* parent) {
  // With a null parent the caller owns the button until it is put in a layout or parented.
  auto* button = new QPushButton(text, parent);
  styleButton(button, style, iconMarkup, iconSize, height, bold);
  return button;
}

}  // namespace pelmar
