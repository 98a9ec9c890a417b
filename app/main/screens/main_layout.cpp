#include "main/screens/main_layout.h"

#include <QVBoxLayout>

#include "main/widgets/screen_widgets.h"
#include "main/window/main_window_state.h"
#include "main/window/navigation.h"

namespace pelmar {

MainLayout::MainLayout(Parts parts, QWidget* parent)
    : Screen(parent), _parts(std::move(parts)), _viewArea(new QWidget(this)) {
  _viewArea->setObjectName(QStringLiteral("viewArea"));
  _viewLayout = new QVBoxLayout(_viewArea);
  _viewLayout->setContentsMargins(0, 0, 0, 0);
}

void MainLayout::showState(const MainWindowState& state) {
  const int view = shownView(state.selectedView());
  for (const Entry& entry : _parts.entries) {
    entry.item->setHighlighted(entry.view == view);
  }
  if (view != _shownView || !_view) {
    // Called from the window's rebuild, never from inside the view's own handlers.
    delete _view;
    _view = _parts.buildView(view);
    _shownView = view;
    _viewLayout->addWidget(_view);
    // At once, not on the layout's next turn: no frame shows the area empty.
    _view->show();
  } else {
    _view->showState(state);
  }
}

}  // namespace pelmar
