/*
 * Shows a theme-green circular progress indicator centred on an otherwise empty screen; there is
 * no state to follow, so showState does nothing.
 */
#include "main/screens/loading_screen.h"

#include <QVBoxLayout>

#include "main/style/palette.h"
#include "main/widgets/circular_progress.h"

namespace pelmar {

LoadingScreen::LoadingScreen(QWidget* parent) : Screen(parent) {
  setObjectName(QStringLiteral("loadingScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new CircularProgress(QColor::fromRgba(colors::kThemeGreen), this), 0,
                    Qt::AlignCenter);
}

}  // namespace pelmar
