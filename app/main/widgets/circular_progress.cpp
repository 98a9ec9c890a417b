/*
 * Draws a spinner by stepping a counter on a 16 ms timer and repainting an arc from it. The timer
 * runs only while the widget is shown. The counter wraps after 180 steps: each 90 steps make one
 * full turn, and the whole cycle grows the arc from a quarter to three quarters of a circle and
 * back.
 */
#include "main/widgets/circular_progress.h"

#include <QPainter>

namespace pelmar {

namespace {
constexpr int kFrameMs = 16;
constexpr int kStepsPerTurn = 90;  // about 1.4 s per turn
}  // namespace

CircularProgress::CircularProgress(QColor colour, QWidget* parent, int diameter, int stroke)
    : QWidget(parent), _colour(colour), _stroke(stroke) {
  setFixedSize(diameter, diameter);
  _timer.setInterval(kFrameMs);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _step = (_step + 1) % (kStepsPerTurn * 2);
    update();
  });
}

void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(_colour, _stroke, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  const QRectF circle = QRectF(rect()).adjusted(_stroke, _stroke, -_stroke, -_stroke);
  // The arc turns while it grows and shrinks between a quarter and three quarters of a turn.
  const double turn = static_cast<double>(_step % kStepsPerTurn) / kStepsPerTurn;
  // For example, at step 45: turn is 0.5, phase is 0.25, span is 180 degrees, and start is -90
  // degrees (-1440 in sixteenths). A negative span draws clockwise.
  const double phase = static_cast<double>(_step) / (kStepsPerTurn * 2);
  const double span = 90.0 + 180.0 * (phase < 0.5 ? phase * 2 : (1.0 - phase) * 2);
  const int start = static_cast<int>((90.0 - turn * 360.0) * 16);
  painter.drawArc(circle, start, static_cast<int>(-span * 16));
}

void CircularProgress::showEvent(QShowEvent*) {
  _timer.start();
}
void CircularProgress::hideEvent(QHideEvent*) {
  _timer.stop();
}

}  // namespace pelmar
