#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "main/style/button_styles.h"

class QPushButton;

namespace pelmar {

// Text sizes are given in logical pixels, like every other size of the screens; the font still
// follows the system's text scaling.
QFont screenFont(qreal logicalPixels, int weight = QFont::Normal);

// Gives `label` the screens' font of that size and weight, in `color`.
void setTextLook(QLabel* label, qreal logicalPixels, int weight, QColor color);

QLabel* makeText(const QString& text, qreal logicalPixels, int weight, QColor color,
                 QWidget* parent = nullptr);

// A pill-shaped button in one of the three styles, `look.height` pixels high whatever the
// application's style sheet asks of buttons in general.
QPushButton* pillButton(const QString& text, const ButtonLook& look, QWidget* parent = nullptr);

}  // namespace pelmar
