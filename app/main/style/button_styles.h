#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

namespace pelmar {

enum class ButtonStyle { Primary, Secondary, Danger };

struct ButtonColors {
  QColor background;
  QColor hovered;
  QColor foreground;  // text and icon
};

ButtonColors buttonColors(ButtonStyle style);

// How a button looks. An icon given as markup is tinted in the style's foreground colour; an
// empty markup leaves the button without icon. Bold text is for the call-to-action buttons.
struct ButtonLook {
  ButtonStyle style = ButtonStyle::Primary;
  QString icon;
  int iconSize = 16;
  int height = 40;
  bool bold = false;
};

// Makes `button` pill-shaped (fixed height, fully rounded ends) in the style's colours, with a
// hand cursor and the hover background.
void styleButton(QPushButton* button, const ButtonLook& look);

QPushButton* makeButton(const QString& text, const ButtonLook& look, QWidget* parent = nullptr);

}  // namespace pelmar
