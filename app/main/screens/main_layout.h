#pragma once

#include <functional>
#include <vector>

#include "main/window/screen.h"

class QVBoxLayout;

namespace pelmar {

class NavItem;

// What the desktop and the small-screen layouts share: the five navigation entries, highlighted
// by `_selectedView`, and the view area, which holds the share settings view for view 0 and the
// remote share view for any other value. The view is made anew only when the selected view
// changes; otherwise it follows the state in place.
class MainLayout : public Screen {
 public:
  struct Entry {
    NavItem* item;
    int view;  // the view it shows, or kNoView
  };
  struct Parts {
    std::vector<Entry> entries;
    std::function<Screen*(int view)> buildView;
  };

  void showState(const MainWindowState& state) override;
  Screen* view() const { return _view; }

 protected:
  MainLayout(Parts parts, QWidget* parent);
  const std::vector<Entry>& entries() const { return _parts.entries; }
  QWidget* viewArea() const { return _viewArea; }

 private:
  Parts _parts;
  QWidget* _viewArea;
  QVBoxLayout* _viewLayout;
  Screen* _view = nullptr;
  int _shownView = -1;
};

}  // namespace pelmar
