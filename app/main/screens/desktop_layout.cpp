/*
 * Builds the wide main layout: a fixed-width sidebar on the left, and the view area filling the
 * rest. The sidebar holds a header row with the logo and title, a letter-spaced "MENU" label and
 * the navigation items. The items and the view area come from MainLayout, which handles
 * highlighting and view switching; this constructor only reparents the items and places them. The
 * stretch after the entries keeps them at the top of the sidebar.
 */
#include "main/screens/desktop_layout.h"
#include "main/widgets/nav_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "main/startup/assets.h"
#include "main/style/logo.h"
#include "main/style/palette.h"
#include "main/widgets/screen_widgets.h"

namespace pelmar {

namespace {

const QString kTitle = QStringLiteral("PelmarTransfert");
const QString kMenu = QStringLiteral("MENU");
constexpr int kSidebarWidth = 270;
constexpr int kLogoSide = 28;

}  // namespace

DesktopLayout::DesktopLayout(Parts parts, QWidget* parent) : MainLayout(std::move(parts), parent) {
  setObjectName(QStringLiteral("desktopLayout"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* sidebar = new QFrame(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  // The right padding leaves the border line clear.
  column->setContentsMargins(12, 24, 13, 16);
  column->setSpacing(4);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 0, 0, 0);
  header->setSpacing(10);
  auto* logo = new QLabel(sidebar);
  logo->setObjectName(QStringLiteral("sidebarLogo"));
  logo->setFixedSize(kLogoSide, kLogoSide);
  logo->setPixmap(sidebarLogo(logoAssetPath(), kLogoSide));
  header->addWidget(logo);
  auto* title = makeText(kTitle, 18, QFont::Bold, QColor::fromRgba(colors::kNearBlack), sidebar);
  title->setObjectName(QStringLiteral("sidebarTitle"));
  header->addWidget(title, 1);
  column->addLayout(header);
  column->addSpacing(28);

  auto* menu = makeText(kMenu, 11, QFont::Bold, QColor::fromRgba(colors::kGrey), sidebar);
  menu->setObjectName(QStringLiteral("sidebarMenuLabel"));
  menu->setContentsMargins(12, 0, 0, 6);
  QFont spaced = menu->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  menu->setFont(spaced);
  column->addWidget(menu);

  // Reparenting moves each item into the sidebar, so it is laid out and deleted with it.
  for (const Entry& entry : entries()) {
    entry.item->setParent(sidebar);
    column->addWidget(entry.item);
  }
  column->addStretch(1);
  row->addWidget(sidebar);
  // Stretch 1 gives the view area all the width beyond the sidebar's 270 pixels.
  row->addWidget(viewArea(), 1);
}

}  // namespace pelmar
