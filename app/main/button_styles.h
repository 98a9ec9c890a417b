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

// Makes `button` pill-shaped (fixed height, fully rounded ends) in the style's colours, with a
// hand cursor and the hover background. An icon given as markup is tinted in the style's
// foreground colour; an empty markup leaves the button without icon. Bold text is for the
// call-to-action buttons.
void styleButton(QPushButton* button, ButtonStyle style, const QString& iconMarkup = {},
                 int iconSize = 16, int height = 40, bool bold = false);

QPushButton* makeButton(ButtonStyle style, const QString& text, const QString& iconMarkup = {},
                        int iconSize = 16, int height = 40, bool bold = false,
                        QWidget* parent = nullptr);

}  // namespace pelmar
