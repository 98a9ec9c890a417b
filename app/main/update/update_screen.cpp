/*
 * Builds the update card: logo, title, announcement text, and an install button that a progress
 * area replaces while the download runs. It also places a dismiss link over the bottom right
 * corner of the screen. showState reads the UpdateController through MainWindowState on each
 * change and only sets what differs. ProgressBar draws either the received share or, while the
 * share is still 0, a segment driven by a timer. The timer runs only while the bar is both
 * indeterminate and visible.
 */
#include "main/update/update_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "api_service/api_service.h"
#include "main/startup/assets.h"
#include "main/style/button_styles.h"
#include "main/style/icons.h"
#include "main/style/logo.h"
#include "main/style/palette.h"
#include "main/widgets/card.h"
#include "main/widgets/link_button.h"
#include "main/widgets/screen_widgets.h"
#include "main/window/main_window_state.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

constexpr int kBarHeight = 10;
constexpr int kButtonHeight = 48;
constexpr int kFrameMs = 16;
// One step per 16 ms frame, so a full crossing takes 90 × 16 = 1440 ms.
constexpr int kStepsPerRun = 90;  // about 1.5 s for the segment to cross the bar

// showState runs on every state change, so labels whose text did not change are left alone.
void setTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) {
    label->setText(text);
  }
}

}  // namespace

// ---- ProgressBar

UpdateScreen::ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _animation.setInterval(kFrameMs);
  connect(&_animation, &QTimer::timeout, this, [this] {
    // The step wraps from 89 back to 0, and the segment enters again from the left.
    _step = (_step + 1) % kStepsPerRun;
    update();
  });
}

void UpdateScreen::ProgressBar::setValue(std::optional<double> share) {
  // Both empty, or both holding the same share, changes nothing and keeps the animation where it
  // is.
  if (share == _value) {
    return;
  }
  if (!share) {
    // The step is only rewound on a change to indeterminate, not while one is already running.
    _step = 0;  // the segment starts from the left, as on a new bar
  }
  _value = share;
  runWhileIndeterminate();
  update();
}

QSize UpdateScreen::ProgressBar::sizeHint() const {
  return {200, kBarHeight};
}

void UpdateScreen::ProgressBar::runWhileIndeterminate() {
  // Any known share, or a hidden bar, stops the timer. Hiding and showing the bar therefore never
  // leaves it ticking.
  if (!_value && isVisible()) {
    if (!_animation.isActive()) {
      _animation.start();
    }
  } else {
    _animation.stop();
  }
}

void UpdateScreen::ProgressBar::showEvent(QShowEvent*) {
  runWhileIndeterminate();
}
// Hiding also rewinds the step, so the segment starts from the left when the bar is shown again.
void UpdateScreen::ProgressBar::hideEvent(QHideEvent*) {
  _animation.stop();
  _step = 0;
}

void UpdateScreen::ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = rect();
  const qreal radius = track.height() / 2;
  QPainterPath clip;
  clip.addRoundedRect(track, radius, radius);
  // The clip cuts whatever part of the fill lies outside the rounded track, so the sliding segment
  // is trimmed at both rounded ends.
  painter.setClipPath(clip);
  painter.fillRect(track, QColor::fromRgba(colors::kSlateBorder));

  QRectF fill;
  if (_value) {
    // A share outside 0 to 1 is clamped: 1.2 fills the whole width, and -0.1 fills nothing.
    fill = QRectF(0, 0, track.width() * std::clamp(*_value, 0.0, 1.0), track.height());
  } else {
    // A segment of a third of the bar, entering on the left and leaving on the right.
    const qreal segment = track.width() / 3;
    // The segment moves from fully off the left edge to fully off the right edge. With a width of
    // 300, the segment is 100 long and at step 45 the start is -100 + 400 × 45 / 90 = 100.
    const qreal start = -segment + (track.width() + segment) * _step / kStepsPerRun;
    fill = QRectF(start, 0, segment, track.height());
  }
  QPainterPath bar;
  bar.addRoundedRect(fill, radius, radius);
  painter.fillPath(bar, QColor::fromRgba(colors::kThemeGreen));
}

// ---- UpdateScreen

UpdateScreen::UpdateScreen(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("updateScreen"));
  auto* card = new Card(kCardWidth, 32);
  card->setObjectName(QStringLiteral("updateCard"));
  QVBoxLayout* body = card->body();

  auto* logo = new QLabel(card);
  logo->setObjectName(QStringLiteral("updateLogo"));
  logo->setFixedSize(kLogoSide, kLogoSide);
  logo->setPixmap(welcomeLogo(logoAssetPath(), kLogoSide));
  body->addWidget(logo, 0, Qt::AlignHCenter);
  body->addSpacing(24);

  auto* title =
      makeText(texts::kUpdateTitle, 22, QFont::Bold, QColor::fromRgba(colors::kNearBlack), card);
  title->setObjectName(QStringLiteral("updateTitle"));
  title->setAlignment(Qt::AlignHCenter);
  title->setWordWrap(true);
  body->addWidget(title);
  body->addSpacing(12);

  _text = makeText(QString(), 14, QFont::Normal, QColor::fromRgba(colors::kGrey), card);
  _text->setObjectName(QStringLiteral("updateText"));
  _text->setAlignment(Qt::AlignLeft);
  _text->setWordWrap(true);
  body->addWidget(_text);
  body->addSpacing(28);

  _install = pillButton(texts::kInstallUpdate,
                        {.icon = icons::refresh(), .iconSize = 20, .height = kButtonHeight}, card);
  _install->setObjectName(QStringLiteral("updateButton"));
  // The click is forwarded only when an install action was given; without one it does nothing.
  connect(_install, &QPushButton::clicked, this, [this] {
    if (_actions.install) {
      _actions.install();
    }
  });
  body->addWidget(_install);

  _progressArea = new QWidget(card);
  _progressArea->setObjectName(QStringLiteral("updateProgress"));
  // As high as the button it replaces, so that the card does not move.
  _progressArea->setMinimumHeight(kButtonHeight);
  auto* progressLayout = new QVBoxLayout(_progressArea);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLayout->setSpacing(12);
  _bar = new ProgressBar(_progressArea);
  _bar->setObjectName(QStringLiteral("updateProgressBar"));
  progressLayout->addWidget(_bar);
  _status = makeText(QString(), 13, QFont::Normal, QColor::fromRgba(colors::kGrey), _progressArea);
  _status->setObjectName(QStringLiteral("updateStatus"));
  _status->setAlignment(Qt::AlignHCenter);
  progressLayout->addWidget(_status);
  body->addWidget(_progressArea);

  // The card sits in a scrolling area that fills the whole screen, and the link is placed over it
  // by placeLink, not by this layout.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(centredScrolling(card, 24));

  // Over the scrolling area, in the bottom right corner.
  _dismiss = new LinkButton(texts::kDismissUpdate, 13, QColor::fromRgba(colors::kGrey), this);
  _dismiss->setObjectName(QStringLiteral("dismissLink"));
  connect(_dismiss, &QAbstractButton::clicked, this, [this] {
    if (_actions.dismiss) {
      _actions.dismiss();
    }
  });
}

// With name App and version 2.1, the text is kUpdateAnnouncement followed by "App", "V2.1".
// (quotes included, then a full stop).
QString UpdateScreen::announcement(const QString& name, const QString& version) {
  const QChar quote(u'"');
  return texts::kUpdateAnnouncement + quote + name + quote + QStringLiteral(", ") + quote +
         QLatin1Char('V') + version + quote + QLatin1Char('.');
}

QString UpdateScreen::status(double progress) {
  // Zero or less shows the preparing text, the same case in which showState gives the bar no
  // share.
  if (progress <= 0) {
    return texts::kPreparing;
  }
  // Cut toward zero: 0.999 shows 99.
  return texts::kDownloading + QString::number(static_cast<int>(progress * 100)) + QLatin1Char('%');
}

// Without an announcement, or without a product name, the default name is used; a missing version
// becomes empty.
void UpdateScreen::showState(const MainWindowState& state) {
  const UpdateController& update = state.update();
  const std::optional<TransfertConfig>& config = update.announcement();
  const QString name =
      config ? config->productName.value_or(texts::kUpdateDefaultName) : texts::kUpdateDefaultName;
  const QString version = config ? config->version.value_or(QString()) : QString();
  const bool downloading = update.isDownloading();
  const double progress = update.progress();

  setTextIfChanged(_text, announcement(name, version));
  _install->setVisible(!downloading);
  _progressArea->setVisible(downloading);
  // A progress of 0 makes the bar indeterminate until the first share above 0 arrives.
  _bar->setValue(progress > 0 ? std::optional<double>(progress) : std::nullopt);
  setTextIfChanged(_status, status(progress));
  // The link is hidden for a major update, which cannot be declined, and during a download.
  _dismiss->setVisible(!ApiService::isMajorUpdate(version) && !downloading);
  // Visibility and text may have changed the link's size hint, so it is placed again each time.
  placeLink();
}

void UpdateScreen::resizeEvent(QResizeEvent* event) {
  Screen::resizeEvent(event);
  placeLink();
}

// The link's geometry is measured from the bottom right corner. For an 800 × 600 screen and a 120
// × 20 hint, it lands at x = 800 - 32 - 120 = 648 and y = 600 - 24 - 20 = 556. raise keeps it
// above the scrolling area that covers the whole screen.
void UpdateScreen::placeLink() {
  const QSize size = _dismiss->sizeHint();
  _dismiss->setGeometry(width() - kLinkRight - size.width(), height() - kLinkBottom - size.height(),
                        size.width(), size.height());
  _dismiss->raise();
}

}  // namespace pelmar
