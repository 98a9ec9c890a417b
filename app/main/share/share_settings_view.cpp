/*
 * Builds the share card once, with both a running part (QR code, address, copy and stop buttons)
 * and a paused part, followed by the shortcut hint, the folder row and an activity list. showState
 * then only swaps which part is visible and refreshes texts from the share controller, so widgets
 * and any text selection survive each refresh. Buttons call the Actions given at construction, not
 * the controller. Files dropped on the view are filtered to local paths and handed to addFiles.
 */
#include "main/share/share_settings_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/style/button_styles.h"
#include "main/style/icons.h"
#include "main/style/palette.h"
#include "main/widgets/card.h"
#include "main/widgets/elided_text.h"
#include "main/widgets/icon_view.h"
#include "main/widgets/qr_code_view.h"
#include "main/widgets/screen_widgets.h"
#include "main/widgets/selectable_text.h"
#include "main/window/main_window_state.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

constexpr int kCardWidth = 520;
// Width and height of the paused square that stands where the QR code would be.
constexpr int kPictureSide = 190;

const QColor kNearBlack = QColor::fromRgba(colors::kNearBlack);
const QColor kGrey = QColor::fromRgba(colors::kGrey);

// Returns the label so that creation and centring can be chained.
QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  return label;
}

// A part of the card that comes and goes as a whole.
QVBoxLayout* columnOf(QWidget* part) {
  // No margins or spacing, so the part adds no space of its own around its widgets.
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// The rounded pale square with the broadcast picture, where the QR code stands while paused.
class PausedPicture : public QFrame {
 public:
  explicit PausedPicture(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pausedPicture"));
    setFixedSize(kPictureSide, kPictureSide);
    auto* layout = new QVBoxLayout(this);
    auto* icon = new IconView(icons::broadcast(), QColor::fromRgba(colors::kGreyLight), 54, this);
    icon->setObjectName(QStringLiteral("pausedIcon"));
    layout->addWidget(icon, 0, Qt::AlignCenter);
  }
};

}  // namespace

ShareSettingsView::ShareSettingsView(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("shareSettingsView"));
  // Needed for dragEnterEvent and dropEvent to be called.
  setAcceptDrops(true);
  _card = new Card(kCardWidth, 32);
  Card* card = _card;
  card->setObjectName(QStringLiteral("shareSettingsCard"));
  QVBoxLayout* body = card->body();

  // Both parts are added now; both stay visible until the first showState hides one.
  _running = runningPart();
  _paused = pausedPart();
  body->addWidget(_running);
  body->addWidget(_paused);

  body->addSpacing(16);
  auto* hint = centred(makeText(texts::kShortcutHint, 12, QFont::Normal, kGrey, card));
  hint->setObjectName(QStringLiteral("shortcutHint"));
  body->addWidget(hint);
  body->addSpacing(20);

  auto* divider = new QFrame(card);
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFixedHeight(1);
  body->addWidget(divider);
  body->addSpacing(12);

  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(10);
  folderRow->addWidget(new IconView(icons::folder(), kGrey, 18, card), 0, Qt::AlignVCenter);
  _path = new ElidedText(QString(), 13, kGrey, card);
  // The folder's own name is at the end of its path: cut in the middle so that it stays.
  _path->setElideMode(Qt::ElideMiddle);
  _path->setObjectName(QStringLiteral("sharedPath"));
  folderRow->addWidget(_path, 1, Qt::AlignVCenter);
  auto* open = new QPushButton(texts::kOpen, card);
  open->setObjectName(QStringLiteral("openFolderButton"));
  open->setFlat(true);
  open->setCursor(Qt::PointingHandCursor);
  connect(open, &QPushButton::clicked, this, [this] { _actions.openFolder(); });
  folderRow->addWidget(open, 0, Qt::AlignVCenter);
  body->addLayout(folderRow);

  // What phones did: the latest changes, shown once there is one.
  _activityPart = new QWidget(card);
  _activityPart->setObjectName(QStringLiteral("activityPart"));
  auto* activity = new QVBoxLayout(_activityPart);
  activity->setContentsMargins(0, 12, 0, 0);
  activity->setSpacing(4);
  activity->addWidget(makeText(texts::kActivityTitle, 12, QFont::Bold,
                               QColor::fromRgba(colors::kSlate), _activityPart));
  // Only the first kActivityShown (5) of the controller's up to 50 entries get a line.
  for (int i = 0; i < kActivityShown; ++i) {
    auto* line = new ElidedText(QString(), 12, kGrey, _activityPart);
    line->setObjectName(QStringLiteral("activityLine"));
    activity->addWidget(line);
    _activityLines << line;
  }
  // Hidden until showState finds at least one activity.
  _activityPart->hide();
  body->addWidget(_activityPart);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(centredScrolling(card, 24));
}

QWidget* ShareSettingsView::runningPart() {
  // Built without a parent; adding it to the card's body reparents it.
  auto* part = new QWidget;
  part->setObjectName(QStringLiteral("runningPart"));
  QVBoxLayout* column = columnOf(part);
  // Empty until showState has an address to show.
  _code = new QrCodeView(QString(), part);
  _code->setObjectName(QStringLiteral("qrCode"));
  column->addWidget(_code, 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* title = centred(makeText(texts::kScanTitle, 18, QFont::Bold, kNearBlack, part));
  title->setObjectName(QStringLiteral("shareTitle"));
  column->addWidget(title);
  column->addSpacing(6);

  _address = new SelectableText(QString(), 14, kGrey, part);
  centred(_address)->setObjectName(QStringLiteral("shareAddress"));
  column->addWidget(_address);
  column->addSpacing(20);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  QPushButton* copy =
      pillButton(texts::kCopy, {.style = ButtonStyle::Secondary, .icon = icons::copy()}, part);
  copy->setObjectName(QStringLiteral("copyButton"));
  connect(copy, &QPushButton::clicked, this, [this] { _actions.copyAddress(); });
  buttons->addWidget(copy);
  QPushButton* stop =
      pillButton(texts::kStop, {.style = ButtonStyle::Danger, .icon = icons::stop()}, part);
  stop->setObjectName(QStringLiteral("stopButton"));
  // Runs the same toggle as the restart button; this part is shown only while sharing is on, so
  // here it stops.
  connect(stop, &QPushButton::clicked, this, [this] { _actions.toggleServer(); });
  buttons->addWidget(stop);
  buttons->addStretch(1);
  column->addLayout(buttons);
  return part;
}

QWidget* ShareSettingsView::pausedPart() {
  auto* part = new QWidget;
  part->setObjectName(QStringLiteral("pausedPart"));
  QVBoxLayout* column = columnOf(part);
  column->addWidget(new PausedPicture(part), 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* title = centred(makeText(texts::kPausedTitle, 18, QFont::Bold, kNearBlack, part));
  title->setObjectName(QStringLiteral("shareTitle"));
  column->addWidget(title);
  column->addSpacing(6);
  auto* text = centred(makeText(texts::kPausedText, 14, QFont::Normal, kGrey, part));
  text->setObjectName(QStringLiteral("pausedText"));
  column->addWidget(text);
  column->addSpacing(20);

  QPushButton* restart = pillButton(
      texts::kRestart, {.icon = icons::play(), .iconSize = 18, .height = 44, .bold = true}, part);
  restart->setObjectName(QStringLiteral("restartButton"));
  connect(restart, &QPushButton::clicked, this, [this] { _actions.toggleServer(); });
  column->addWidget(restart, 0, Qt::AlignHCenter);
  return part;
}

void ShareSettingsView::showState(const MainWindowState& state) {
  const ShareController& share = state.share();
  // Both are required, so a start that reports running before its port is stored still shows the
  // paused part.
  const bool running = share.isServerRunning() && share.serverPort() > 0;
  if (running) {
    // Set only when it differs: setting a label's text drops its selection.
    const QString url = share.serverUrl();
    if (_code->text() != url) {
      _code->setText(url);
    }
    if (_address->text() != url) {
      _address->setText(url);
    }
  }
  // _runningShown starts empty, so the first call always sets both parts' visibility; later calls
  // touch them only on a change.
  if (_runningShown != running) {
    _runningShown = running;
    _running->setVisible(running);
    _paused->setVisible(!running);
    // Lays the card out at once: left to the next pass, the scroll area would first measure the
    // part just shown at the size it had while hidden, and flash its scroll bars for a frame.
    _card->body()->activate();
  }
  // Set on every call; with no folder the path is empty.
  _path->setText(share.sharedPath().value_or(QString()));

  const QStringList& activity = share.activity();
  for (qsizetype i = 0; i < _activityLines.size(); ++i) {
    _activityLines[i]->setText(activity.value(i));
    _activityLines[i]->setVisible(i < activity.size());
  }
  _activityPart->setVisible(!activity.isEmpty());
}

void ShareSettingsView::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags carrying URLs are accepted, so dropEvent sees only those.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ShareSettingsView::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Non-local URLs are skipped.
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  // Accepted even when no local path remains; addFiles then gets an empty list.
  event->acceptProposedAction();
  // Nothing happens if no handler was given.
  if (_actions.addFiles) _actions.addFiles(paths);
}

}  // namespace pelmar
