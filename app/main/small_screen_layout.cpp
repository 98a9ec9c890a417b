// The narrow layout: the view over a bottom navigation bar with the five entries.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "main/main_window_state.h"
#include "main/navigation.h"
#include "main/screen_widgets.h"

namespace pelmar {

QWidget* MainWindowState::_buildSmallScreenLayout() {
  auto* screen = new QWidget;
  screen->setObjectName(QStringLiteral("smallScreenLayout"));
  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  QWidget* view = buildViewArea(*this);
  view->setParent(screen);
  column->addWidget(view, 1);

  auto* bar = new QFrame(screen);
  bar->setObjectName(QStringLiteral("bottomBar"));
  bar->setStyleSheet(QStringLiteral("#bottomBar { background-color: #ffffff; border: none;"
                                    " border-top: 1px solid %1; }")
                         .arg(QColor::fromRgba(colors::kSlateBorder).name()));
  auto* row = new QHBoxLayout(bar);
  // The top padding leaves the border line clear.
  row->setContentsMargins(4, 7, 4, 6);
  row->setSpacing(0);
  // Equal space around each entry: half a share at both ends, a whole one between entries.
  row->addStretch(1);
  std::vector<NavEntry> entries = navEntries(*this);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    NavEntry& entry = entries[i];
    QWidget* item = _buildBottomNavItem(entry.highlighted, std::move(entry.action), entry.icon,
                                        entry.bottomLabel);
    item->setObjectName(entry.objectName);
    item->setParent(bar);
    row->addWidget(item);
    row->addStretch(i + 1 < entries.size() ? 2 : 1);
  }
  column->addWidget(bar);
  return screen;
}

}  // namespace pelmar
