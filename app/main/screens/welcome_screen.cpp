/*
 * Builds the first-run screen once and never changes it. A 440-wide card holds the logo, a wrapped
 * title and text, and a button to choose a folder; the card sits centred in a scrolling area, and
 * a skip link is handed to CornerAnchor above it. Both controls only call the Actions given at
 * construction, so the screen keeps no state and showState has nothing to update.
 */
#include "main/screens/welcome_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/startup/assets.h"
#include "main/style/button_styles.h"
#include "main/style/icons.h"
#include "main/style/logo.h"
#include "main/style/palette.h"
#include "main/widgets/card.h"
#include "main/widgets/corner_anchor.h"
#include "main/widgets/link_button.h"
#include "main/widgets/screen_widgets.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

constexpr int kCardWidth = 440;
constexpr int kLogoSide = 76;

}  // namespace

WelcomeScreen::WelcomeScreen(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("welcomeScreen"));
  auto* card = new Card(kCardWidth, 32);
  card->setObjectName(QStringLiteral("welcomeCard"));
  QVBoxLayout* body = card->body();

  auto* logo = new QLabel(card);
  logo->setObjectName(QStringLiteral("welcomeLogo"));
  logo->setFixedSize(kLogoSide, kLogoSide);
  logo->setPixmap(welcomeLogo(logoAssetPath(), kLogoSide));
  body->addWidget(logo, 0, Qt::AlignHCenter);
  body->addSpacing(24);

  auto* title =
      makeText(texts::kWelcomeTitle, 22, QFont::Bold, QColor::fromRgba(colors::kNearBlack), card);
  title->setObjectName(QStringLiteral("welcomeTitle"));
  title->setAlignment(Qt::AlignHCenter);
  title->setWordWrap(true);
  body->addWidget(title);
  body->addSpacing(12);

  auto* text =
      makeText(texts::kWelcomeText, 14, QFont::Normal, QColor::fromRgba(colors::kGrey), card);
  text->setObjectName(QStringLiteral("welcomeText"));
  text->setAlignment(Qt::AlignLeft);
  text->setWordWrap(true);
  body->addWidget(text);
  body->addSpacing(28);

  // The named settings give the button a 20-pixel folder icon and a fixed 48-pixel height.
  QPushButton* choose = pillButton(
      texts::kChooseFolder, {.icon = icons::openFolder(), .iconSize = 20, .height = 48}, card);
  choose->setObjectName(QStringLiteral("chooseFolderButton"));
  // The connection uses this as its context, so it ends when the screen is destroyed; _actions is
  // read only at click time.
  connect(choose, &QPushButton::clicked, this, [this] { _actions.selectFolder(); });
  body->addWidget(choose);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(centredScrolling(card, 24));

  // Made after the scrolling area, so it lies above it.
  auto* skip = new LinkButton(texts::kSkipStep, 13, QColor::fromRgba(colors::kGrey), this);
  skip->setObjectName(QStringLiteral("skipLink"));
  connect(skip, &QAbstractButton::clicked, this, [this] { _actions.skip(); });
  // The anchor is not stored, because nothing else here refers to it.
  new CornerAnchor(skip);
}

}  // namespace pelmar
