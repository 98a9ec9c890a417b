/*
 * Shows the remote share screen: a card with an icon, a title, an address box and a grey list of
 * entry names. Typing in the box only calls the editAddress action and writes nothing to the state
 * here. After each state change, showState copies the address and the names from the state back
 * into the widgets, so the widgets only mirror the state.
 */
#include "main/remote_share_view.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "main/main_window_state.h"
#include "main/widgets/icons.h"
#include "main/widgets/palette.h"
#include "main/widgets/screen_widgets.h"

namespace pelmar {

RemoteShareView::RemoteShareView(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("remoteShareView"));
  auto* card = new Card(520, 32);
  QVBoxLayout* body = card->body();
  body->setSpacing(12);
  body->addWidget(new IconView(icons::networkFolder(), QColor::fromRgba(colors::kThemeGreen), 40),
                  0, Qt::AlignHCenter);
  auto* title = makeText(QStringLiteral("Voir un partage"), 18, QFont::Bold,
                         QColor::fromRgba(colors::kNearBlack), card);
  title->setAlignment(Qt::AlignHCenter);
  body->addWidget(title);

  _address = new QLineEdit(card);
  _address->setObjectName(QStringLiteral("remoteAddress"));
  // textEdited fires only on user edits, not on setText, so the text that showState puts in the
  // box does not loop back into editAddress.
  connect(_address, &QLineEdit::textEdited, this,
          [this](const QString& text) { _actions.editAddress(text); });
  body->addWidget(_address);

  _listing = makeText(QString(), 13, QFont::Normal, QColor::fromRgba(colors::kGrey), card);
  _listing->setObjectName(QStringLiteral("remoteListing"));
  body->addWidget(_listing);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(centredScrolling(card, 24));
}

void RemoteShareView::showState(const MainWindowState& state) {
  // Set only when it differs, so the cursor and the selection stay where the user left them.
  const QString address = state._remoteAddressController->text();
  if (_address->text() != address) {
    _address->setText(address);
  }

  // One line per entry's "name" field: an entry without one gives an empty line, and no entries
  // give an empty listing.
  QStringList names;
  for (const auto& entry : state._remoteEntries) {
    names << entry.toObject().value(QStringLiteral("name")).toString();
  }
  const QString listing = names.join(QLatin1Char('\n'));
  if (_listing->text() != listing) {
    _listing->setText(listing);
  }
}

}  // namespace pelmar
