#include "main/screens/small_screen_layout.h"
#include "main/widgets/nav_item.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "main/style/palette.h"
#include "main/widgets/screen_widgets.h"

namespace pelmar {

SmallScreenLayout::SmallScreenLayout(Parts parts, QWidget* parent)
    : MainLayout(std::move(parts), parent) {
  setObjectName(QStringLiteral("smallScreenLayout"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(viewArea(), 1);

  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("bottomBar"));
  auto* row = new QHBoxLayout(bar);
  // The top padding leaves the border line clear.
  row->setContentsMargins(4, 7, 4, 6);
  row->setSpacing(0);
  // Equal space around each entry: half a share at both ends, a whole one between entries.
  row->addStretch(1);
  const std::vector<Entry>& all = entries();
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].item->setParent(bar);
    row->addWidget(all[i].item);
    row->addStretch(i + 1 < all.size() ? 2 : 1);
  }
  column->addWidget(bar);
}

}  // namespace pelmar
