// The first-run screen: a card that asks for the folder to share, and a link to skip.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/button_styles.h"
#include "main/icons.h"
#include "main/logo.h"
#include "main/main_window_state.h"
#include "main/screen_widgets.h"

namespace pelmar {

namespace {

// The skip link is outside the layout, so it is placed only from resizeEvent and has to be handed
// over before the screen is first resized.
const QString kTitle = QStringLiteral("Merci d'avoir installer la version Bêta !");
const QString kText = QStringLiteral(
    "J'attent vos retour avec impatience. Pour démarrer le partage local, veuillez "
    "d\u2019abord choisir le dossier à synchroniser.");
const QString kChoose = QStringLiteral("Choisir un dossier");
const QString kSkip = QStringLiteral("passer cette étape");

// Width of the card's content column. The card adds 12 pixels of shadow room on each side, so its
// maximum width is 464.
constexpr int kCardWidth = 440;
constexpr int kLogoSide = 76;
// Gap in pixels between the skip link and the screen's right and bottom edges.
constexpr int kSkipRight = 32;
constexpr int kSkipBottom = 24;

// Keeps the skip link in the bottom right corner, over the card's scrolling area.
class WelcomeScreen : public QWidget {
 public:
  void setSkip(QWidget* skip) { _skip = skip; }

 protected:
  // Each resize places the link again from its size hint. For an 800×600 screen and a 120×30 hint,
  // it lands at (648, 546).
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!_skip) {
      return;
    }
    const QSize size = _skip->sizeHint();
    _skip->setGeometry(width() - kSkipRight - size.width(), height() - kSkipBottom - size.height(),
                       size.width(), size.height());
    // The scroll area fills the whole screen through a margin-free layout, so the link is raised
    // to stay visible and clickable over it.
    _skip->raise();
  }

 private:
  QWidget* _skip = nullptr;
};

}  // namespace

QWidget* MainWindowState::_buildWelcomeOnboarding() {
  // The 32-pixel padding comes on top of the 12-pixel shadow margin, so the content starts 44
  // pixels inside the widget's edge.
  auto* card = new Card(kCardWidth, 32);
  card->setObjectName(QStringLiteral("welcomeCard"));
  QVBoxLayout* body = card->body();

  auto* logo = new QLabel(card);
  logo->setObjectName(QStringLiteral("welcomeLogo"));
  logo->setFixedSize(kLogoSide, kLogoSide);
  logo->setPixmap(welcomeLogo(logoAssetPath(), kLogoSide));
  body->addWidget(logo, 0, Qt::AlignHCenter);
  body->addSpacing(24);

  auto* title = makeText(kTitle, 22, QFont::Bold, QColor::fromRgba(colors::kNearBlack), card);
  title->setObjectName(QStringLiteral("welcomeTitle"));
  title->setAlignment(Qt::AlignHCenter);
  title->setWordWrap(true);
  body->addWidget(title);
  body->addSpacing(12);

  auto* text = makeText(kText, 14, QFont::Normal, QColor::fromRgba(colors::kGrey), card);
  text->setObjectName(QStringLiteral("welcomeText"));
  text->setAlignment(Qt::AlignLeft);
  text->setWordWrap(true);
  body->addWidget(text);
  body->addSpacing(28);

  QPushButton* choose =
      pillButton(ButtonStyle::Primary, kChoose, icons::openFolder(), 20, 48, false, card);
  choose->setObjectName(QStringLiteral("chooseFolderButton"));
  connect(choose, &QPushButton::clicked, this, &MainWindowState::_selectFolder);
  body->addWidget(choose);

  auto* screen = new WelcomeScreen;
  screen->setObjectName(QStringLiteral("welcomeScreen"));
  auto* layout = new QVBoxLayout(screen);
  layout->setContentsMargins(0, 0, 0, 0);
  // With a margin of 24, the scrolling column is inset by only 12, because the card's own shadow
  // margin makes up the rest of the gap.
  layout->addWidget(centredScrolling(card, 24));

  // Created after the scrolling area, so it lies above it.
  auto* skip = new LinkButton(kSkip, 13, QColor::fromRgba(colors::kGrey), screen);
  skip->setObjectName(QStringLiteral("skipLink"));
  connect(skip, &QAbstractButton::clicked, this, &MainWindowState::_skipOnboarding);
  screen->setSkip(skip);
  return screen;
}

}  // namespace pelmar
