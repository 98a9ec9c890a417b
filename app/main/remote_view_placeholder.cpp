// Stand-in for the remote share view until it is built: the address box and the names of the
// last remote listing, both read from the state so they survive view switches.
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "main/icons.h"
#include "main/main_window_state.h"
#include "main/screen_widgets.h"

namespace pelmar {

QWidget* MainWindowState::_buildRemoteShareView() {
  auto* card = new Card(520, 32);
  QVBoxLayout* body = card->body();
  body->setSpacing(12);
  body->addWidget(new IconView(icons::networkFolder(), QColor::fromRgba(colors::kThemeGreen), 40),
                  0, Qt::AlignHCenter);
  auto* title = makeText(QStringLiteral("Voir un partage"), 18, QFont::Bold,
                         QColor::fromRgba(colors::kNearBlack), card);
  title->setAlignment(Qt::AlignHCenter);
  body->addWidget(title);

  auto* address = new QLineEdit(_remoteAddressController->text(), card);
  address->setObjectName(QStringLiteral("remoteAddress"));
  connect(address, &QLineEdit::textEdited, _remoteAddressController.get(),
          &TextEditController::setText);
  body->addWidget(address);

  QStringList names;
  for (const QJsonValue& entry : _remoteEntries) {
    names << entry.toObject().value(QStringLiteral("name")).toString();
  }
  auto* listing = makeText(names.join(QLatin1Char('\n')), 13, QFont::Normal,
                           QColor::fromRgba(colors::kGrey), card);
  listing->setObjectName(QStringLiteral("remoteListing"));
  body->addWidget(listing);

  QWidget* view = centredScrolling(card, 24);
  view->setObjectName(QStringLiteral("remoteShareView"));
  return view;
}

}  // namespace pelmar
