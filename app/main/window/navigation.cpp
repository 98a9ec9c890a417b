// The five navigation entries shared by both layouts, and how each is built.
#include "main/window/navigation.h"

#include "main/style/icons.h"
#include "main/widgets/nav_item.h"
#include "main/window/main_window_state.h"
#include "main/window/texts.h"

namespace pelmar {

// Each call builds a fresh vector whose actions capture the address of `state`, so the state must
// outlive every item wired to them.
std::vector<NavEntry> navEntries(MainWindowState& state) {
  MainWindowState* s = &state;
  // show(view) makes the action of a view entry: a closure that selects that view on the state.
  auto show = [s](int view) { return [s, view] { s->selectView(view); }; };
  return {
      {QStringLiteral("navSettings"), texts::kNavSettings, texts::kNavSettingsShort,
       icons::broadcast(), 0, show(0)},
      {QStringLiteral("navOpenFolder"), texts::kNavOpenFolder, texts::kNavOpenFolderShort,
       icons::openFolder(), kNoView, [s] { s->_openNativeFileManager(); }},
      {QStringLiteral("navChangeFolder"), texts::kNavChangeFolder, texts::kNavChangeFolderShort,
       icons::folderEdit(), kNoView, [s] { s->_selectFolder(); }},
      {QStringLiteral("navRemote"), texts::kNavRemote, texts::kNavRemoteShort,
       icons::networkFolder(), 1, show(1)},
      {QStringLiteral("navShareLink"), texts::kNavShareLink, texts::kNavShareLinkShort,
       icons::externalLink(), kNoView, [s] { s->_openExternalShareLink(); }},
  };
}

MainLayout::Parts MainWindowState::mainLayoutParts(NavItem::Kind kind) {
  MainLayout::Parts parts;
  const bool sidebar = kind == NavItem::Kind::Sidebar;
  for (NavEntry& entry : navEntries(*this)) {
    // Action entries carry kNoView (-1) and shownView returns only 0 or 1, so they are never
    // highlighted; with _selectedView 3, shownView gives 1 and the "navRemote" entry is
    // highlighted.
    const bool highlighted = entry.view == shownView(_selectedView);
    // The action is moved out because the entry belongs to the temporary vector of this loop and
    // is not used again.
    NavItem* item = sidebar ? _buildSidebarItem(highlighted, std::move(entry.action), entry.icon,
                                                entry.sidebarLabel)
                            : _buildBottomNavItem(highlighted, std::move(entry.action), entry.icon,
                                                  entry.bottomLabel);
    item->setObjectName(entry.objectName);
    parts.entries.push_back({item, entry.view});
  }
  // View 0 builds the share settings view and any other value the remote share view, the same
  // split as shownView.
  parts.buildView = [this](int view) {
    return view == 0 ? _buildShareSettingsView() : _buildRemoteShareView();
  };
  return parts;
}

NavItem* MainWindowState::_buildSidebarItem(bool highlighted, std::function<void()> onTap,
                                            const QString& iconMarkup, const QString& label) {
  auto* item = new NavItem(NavItem::Kind::Sidebar, highlighted, iconMarkup, label);
  // The connection's context is `this`, so the connection is dropped when the state is destroyed;
  // the moved action is owned by the slot.
  connect(item, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  return item;
}

NavItem* MainWindowState::_buildBottomNavItem(bool highlighted, std::function<void()> onTap,
                                              const QString& iconMarkup, const QString& label) {
  // Built exactly like a sidebar item; only the kind passed to NavItem differs.
  auto* item = new NavItem(NavItem::Kind::BottomBar, highlighted, iconMarkup, label);
  connect(item, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  return item;
}

}  // namespace pelmar
