#pragma once

#include <QString>

class QWidget;

namespace pelmar {

// A plain page that names the screen it stands for, until that screen is built.
QWidget* placeholderScreen(const QString& objectName, const QString& title);

}  // namespace pelmar
