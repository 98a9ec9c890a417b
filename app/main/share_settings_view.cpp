// The share settings view: the share address as a QR code and as text while sharing is on, the
// paused state otherwise, and the shared folder below both.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/button_styles.h"
#include "main/icons.h"
#include "main/main_window_state.h"
#include "main/platform_services.h"
#include "main/qr_code_view.h"
#include "main/screen_widgets.h"

namespace pelmar {

namespace {

// French interface texts for this view, used only within this file.
const QString kScanTitle = QStringLiteral("Scannez pour accéder au dossier");
const QString kCopy = QStringLiteral("Copier");
const QString kLinkCopied = QStringLiteral("Lien copié !");
const QString kStop = QStringLiteral("Arrêter");
const QString kPausedTitle = QStringLiteral("Partage arrêté");
const QString kPausedText = QStringLiteral("Le serveur local est actuellement en pause.");
const QString kRestart = QStringLiteral("Relancer le partage");
const QString kShortcutHint = QStringLiteral("Raccourci clavier : Ctrl + P");
const QString kOpen = QStringLiteral("Ouvrir");

constexpr int kCardWidth = 520;
// Width and height of the paused square that stands where the QR code would be.
constexpr int kPictureSide = 190;

// Returns the label so that creation and centring can be chained.
QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  return label;
}

// The rounded pale square with the broadcast picture, where the QR code stands while paused.
class PausedPicture : public QFrame {
 public:
  // Background and rounded corners come from a style sheet keyed to the frame's own object name,
  // so they do not spread to the icon inside.
  PausedPicture() {
    setObjectName(QStringLiteral("pausedPicture"));
    setFixedSize(kPictureSide, kPictureSide);
    setStyleSheet(QStringLiteral("#pausedPicture { background-color: %1; border-radius: 24px; }")
                      .arg(QColor::fromRgba(colors::kPaleSquare).name()));
    auto* layout = new QVBoxLayout(this);
    auto* icon = new IconView(icons::broadcast(), QColor::fromRgba(colors::kGreyLight), 54, this);
    icon->setObjectName(QStringLiteral("pausedIcon"));
    layout->addWidget(icon, 0, Qt::AlignCenter);
  }
};

}  // namespace

// Builds a new card from the state as it is now: running or paused content is chosen once, and
// address, port and folder are read once, so later changes show only in a new build.
QWidget* MainWindowState::_buildShareSettingsView() {
  auto* card = new Card(kCardWidth, 32);
  card->setObjectName(QStringLiteral("shareSettingsCard"));
  QVBoxLayout* body = card->body();
  const QColor nearBlack = QColor::fromRgba(colors::kNearBlack);
  const QColor grey = QColor::fromRgba(colors::kGrey);

  // Running needs both the flag and a port above 0; otherwise the paused content is built.
  if (_isServerRunning && _serverPort > 0) {
    // Read once and used for both the QR code and the text.
    const QString url = _serverUrl();
    auto* code = new QrCodeView(url, card);
    code->setObjectName(QStringLiteral("qrCode"));
    body->addWidget(code, 0, Qt::AlignHCenter);
    body->addSpacing(20);

    auto* title = centred(makeText(kScanTitle, 18, QFont::Bold, nearBlack, card));
    title->setObjectName(QStringLiteral("shareTitle"));
    body->addWidget(title);
    body->addSpacing(6);

    // A plain label made selectable, so the address can also be copied by hand.
    auto* address = centred(makeText(url, 14, QFont::Normal, grey, card));
    address->setObjectName(QStringLiteral("shareAddress"));
    // The toolkit's own menu (in English) offers to copy the selection.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address->setContextMenuPolicy(Qt::DefaultContextMenu);
    address->setCursor(Qt::IBeamCursor);
    body->addWidget(address);
    body->addSpacing(20);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    QPushButton* copy =
        pillButton(ButtonStyle::Secondary, kCopy, icons::copy(), 16, 40, false, card);
    copy->setObjectName(QStringLiteral("copyButton"));
    // Reads the address again at click time; the message is shown even when no clipboard service
    // exists.
    connect(copy, &QPushButton::clicked, this, [this] {
      if (Clipboard* clipboard = PlatformServices::instance().clipboard.get()) {
        clipboard->setText(_serverUrl());
      }
      showMessage(kLinkCopied);
    });
    buttons->addWidget(copy);
    QPushButton* stop = pillButton(ButtonStyle::Danger, kStop, icons::stop(), 16, 40, false, card);
    stop->setObjectName(QStringLiteral("stopButton"));
    // Stop and restart both call the same toggle; which button exists follows the state at build
    // time.
    connect(stop, &QPushButton::clicked, this, &MainWindowState::_toggleServer);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    body->addLayout(buttons);
  } else {
    // Made without a parent; the layout gives it the card as parent.
    body->addWidget(new PausedPicture, 0, Qt::AlignHCenter);
    body->addSpacing(20);

    auto* title = centred(makeText(kPausedTitle, 18, QFont::Bold, nearBlack, card));
    title->setObjectName(QStringLiteral("shareTitle"));
    body->addWidget(title);
    body->addSpacing(6);
    auto* text = centred(makeText(kPausedText, 14, QFont::Normal, grey, card));
    text->setObjectName(QStringLiteral("pausedText"));
    body->addWidget(text);
    body->addSpacing(20);

    QPushButton* restart =
        pillButton(ButtonStyle::Primary, kRestart, icons::play(), 18, 44, true, card);
    restart->setObjectName(QStringLiteral("restartButton"));
    connect(restart, &QPushButton::clicked, this, &MainWindowState::_toggleServer);
    body->addWidget(restart, 0, Qt::AlignHCenter);
  }

  // Everything from here on is built in both states.
  body->addSpacing(16);
  auto* hint = centred(makeText(kShortcutHint, 12, QFont::Normal, grey, card));
  hint->setObjectName(QStringLiteral("shortcutHint"));
  body->addWidget(hint);
  body->addSpacing(20);

  auto* divider = new QFrame(card);
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFixedHeight(1);
  // The divider's colour comes from a style sheet keyed to its object name.
  divider->setStyleSheet(QStringLiteral("#divider { background-color: %1; border: none; }")
                             .arg(QColor::fromRgba(colors::kSlateBorder).name()));
  body->addWidget(divider);
  body->addSpacing(12);

  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(10);
  auto* folderIcon = new IconView(icons::folder(), grey, 18, card);
  folderRow->addWidget(folderIcon, 0, Qt::AlignVCenter);
  // Empty text when no folder is set; the text is fixed for this build.
  auto* path = new ElidedText(_sharedPath.value_or(QString()), 13, grey, card);
  path->setObjectName(QStringLiteral("sharedPath"));
  folderRow->addWidget(path, 1, Qt::AlignVCenter);
  auto* open = new QPushButton(kOpen, card);
  open->setObjectName(QStringLiteral("openFolderButton"));
  open->setFlat(true);
  open->setCursor(Qt::PointingHandCursor);
  // A flat, transparent button whose hover and press states add a translucent background.
  open->setStyleSheet(
      QStringLiteral("QPushButton { background-color: transparent; color: %1; border: none;"
                     " border-radius: 18px; min-height: 36px; padding: 0 14px; font-weight: 700; }"
                     "QPushButton:hover { background-color: rgba(20, 88, 20, 20); }"
                     "QPushButton:pressed { background-color: rgba(20, 88, 20, 40); }")
          .arg(QColor::fromRgba(colors::kThemeGreen).name()));
  connect(open, &QPushButton::clicked, this, &MainWindowState::_openNativeFileManager);
  folderRow->addWidget(open, 0, Qt::AlignVCenter);
  body->addLayout(folderRow);

  // The returned widget is the scroll area around the card, and it carries the view's object name.
  QWidget* view = centredScrolling(card, 24);
  view->setObjectName(QStringLiteral("shareSettingsView"));
  return view;
}

}  // namespace pelmar
