// The five navigation entries shared by both layouts, and how each is drawn.
#include "main/navigation.h"

#include "main/icons.h"
#include "main/main_window_state.h"
#include "main/screen_widgets.h"

namespace pelmar {

std::vector<NavEntry> navEntries(MainWindowState& state) {
  MainWindowState* s = &state;
  // show(view) makes a handler; show(1), for example, sets _selectedView to 1 and queues a
  // rebuild. The handlers hold a raw pointer to the state, so they must not outlive it.
  auto show = [s](int view) {
    return [s, view] { s->setState([s, view] { s->_selectedView = view; }); };
  };
  // Only the two view entries can be highlighted: settings for view 0, remote for any other value,
  // just as buildViewArea chooses the view.
  const bool settings = state._selectedView == 0;
  // The order is fixed: settings, open folder, change folder, remote, share link. The middle three
  // and the last run actions without changing the view.
  return {
      {QStringLiteral("navSettings"), QStringLiteral("Paramètre du partage"),
       QStringLiteral("Paramètres"), icons::broadcast(), settings, show(0)},
      {QStringLiteral("navOpenFolder"), QStringLiteral("Accéder au dossier partagé"),
       QStringLiteral("Dossier"), icons::openFolder(), false, [s] { s->_openNativeFileManager(); }},
      {QStringLiteral("navChangeFolder"), QStringLiteral("Modifier le dossier partagé"),
       QStringLiteral("Modifier"), icons::folderEdit(), false, [s] { s->_selectFolder(); }},
      {QStringLiteral("navRemote"), QStringLiteral("Voir un partage"), QStringLiteral("Réseau"),
       icons::networkFolder(), !settings, show(1)},
      {QStringLiteral("navShareLink"), QStringLiteral("Créer un lien de partage"),
       QStringLiteral("Lien web"), icons::externalLink(), false,
       [s] { s->_openExternalShareLink(); }},
  };
}

QWidget* buildViewArea(MainWindowState& state) {
  // Each call builds a new view through the state's builders.
  return state._selectedView == 0 ? state._buildShareSettingsView() : state._buildRemoteShareView();
}

QWidget* MainWindowState::_buildSidebarItem(bool highlighted, std::function<void()> onTap,
                                            const QString& iconMarkup, const QString& label) {
  auto* item = new NavItem(NavItem::Kind::Sidebar, highlighted, iconMarkup, label);
  // The handler moves into the connection. Because the state is the context, clicks stop reaching
  // it once the state is destroyed.
  connect(item, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  return item;
}

QWidget* MainWindowState::_buildBottomNavItem(bool highlighted, std::function<void()> onTap,
                                              const QString& iconMarkup, const QString& label) {
  // Same as the sidebar item except for the kind.
  auto* item = new NavItem(NavItem::Kind::BottomBar, highlighted, iconMarkup, label);
  connect(item, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  return item;
}

}  // namespace pelmar
