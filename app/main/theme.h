#pragma once

#include <QColor>

class QApplication;

namespace pelmar::theme {

inline const QColor kThemeGreen = QColor::fromRgba(0xFF145814);
inline const QColor kPageBackground = QColor::fromRgba(0xFFF8FAFC);

// The light theme generated from the theme green, pill-shaped buttons with a hand cursor.
void apply(QApplication& application);

}  // namespace pelmar::theme
