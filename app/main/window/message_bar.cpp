/*
 * Shows one message at a time in a rounded bar along the bottom of the page, outside any layout.
 * Each message resets the text, the colour and the single-shot timer whose timeout hides the bar.
 * An event filter on the page re-places the bar on every resize.
 */
#include "main/window/message_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace pelmar {

namespace {
const QColor kBarColour = QColor::fromRgba(0xFF323532);
constexpr int kMargin = 16;
}  // namespace

MessageBar::MessageBar(QWidget* page) : QFrame(page), _label(new QLabel(this)) {
  setObjectName(QStringLiteral("messageBar"));
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  _label->setObjectName(QStringLiteral("messageBarText"));
  _label->setWordWrap(true);
  layout->addWidget(_label);
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &QWidget::hide);
  page->installEventFilter(this);
  hide();
}

void MessageBar::showMessage(const QString& text, std::chrono::milliseconds duration,
                             const QColor& background) {
  // An invalid colour, the default argument, selects the bar's own colour.
  const QColor colour = background.isValid() ? background : kBarColour;
  setStyleSheet(QStringLiteral("#messageBar { background-color: %1; border-radius: 6px; }"
                               "#messageBarText { color: #ffffff; font-size: 10pt; }")
                    .arg(colour.name()));
  _label->setText(text);
  // Restarting the timer gives a replacing message its full time. isShowing is this timer's
  // activity, so text() is empty once it has fired.
  _timer.start(duration);
  place();
  show();
  raise();
  emit messageShown(text);
}

QString MessageBar::text() const {
  return isShowing() ? _label->text() : QString();
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}

void MessageBar::place() {
  const QWidget* page = parentWidget();
  // The page width minus 16 pixels on each side, never negative: a 752-pixel page gives 720. With
  // word wrap, the height is worked out for that width.
  const int width = qMax(0, page->width() - 2 * kMargin);
  const int height =
      layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
  setGeometry(kMargin, page->height() - height - kMargin, width, height);
}

}  // namespace pelmar
