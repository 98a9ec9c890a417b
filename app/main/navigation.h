#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace pelmar {

class MainWindowState;

// One of the five entries of the sidebar and of the bottom navigation bar.
struct NavEntry {
  QString objectName;
  QString sidebarLabel;
  QString bottomLabel;
  QString icon;
  bool highlighted;
  std::function<void()> action;
};

// The entries in their order, highlighted as `state` now says.
std::vector<NavEntry> navEntries(MainWindowState& state);

// The view area: the share settings view for view 0, the remote share view for any other.
QWidget* buildViewArea(MainWindowState& state);

}  // namespace pelmar
