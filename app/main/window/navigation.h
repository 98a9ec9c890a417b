#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace pelmar {

class MainWindowState;

// One of the five entries of the sidebar and of the bottom navigation bar.
struct NavEntry {
  QString objectName;
  QString sidebarLabel;
  QString bottomLabel;
  QString icon;
  int view;  // the view the entry shows, or kNoView for the entries that run an action
  std::function<void()> action;
};

inline constexpr int kNoView = -1;

// The entries in their order, their actions bound to `state`.
std::vector<NavEntry> navEntries(MainWindowState& state);

// The view that `selectedView` shows: 0 the share settings view, 1 the remote share view for
// any other value.
inline int shownView(int selectedView) {
  return selectedView == 0 ? 0 : 1;
}

}  // namespace pelmar
