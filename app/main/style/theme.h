#pragma once

class QApplication;

namespace pelmar::theme {

// The light theme generated from the theme green, pill-shaped buttons with a hand cursor.
void apply(QApplication& application);

}  // namespace pelmar::theme
