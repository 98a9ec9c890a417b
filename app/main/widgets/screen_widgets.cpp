#include "main/widgets/screen_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "main/style/palette.h"

namespace pelmar {

QFont screenFont(qreal logicalPixels, int weight) {
  QFont font;
  // 96 logical dots per inch: a point is 4/3 of a logical pixel.
  font.setPointSizeF(logicalPixels * 0.75);
  font.setWeight(QFont::Weight(weight));
  return font;
}

void setTextLook(QLabel* label, qreal logicalPixels, int weight, QColor color) {
  label->setFont(screenFont(logicalPixels, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label->setPalette(palette);
}

QLabel* makeText(const QString& text, qreal logicalPixels, int weight, QColor color,
                 QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setTextLook(label, logicalPixels, weight, color);
  return label;
}

QPushButton* pillButton(const QString& text, const ButtonLook& look, QWidget* parent) {
  QPushButton* button = makeButton(text, look, parent);
  // The application's rule gives buttons a minimum height of their own; without this one the
  // button could end up lower than its radius, and then Qt draws it with square corners.
  button->setStyleSheet(button->styleSheet() +
                        QStringLiteral("QPushButton { min-height: %1px; max-height: %1px;"
                                       " font-size: 10.5pt; }")
                            .arg(look.height));
  return button;
}

}  // namespace pelmar
