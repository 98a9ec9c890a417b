#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace pelmar {

// An indeterminate circular progress indicator: an arc turning round.
class CircularProgress : public QWidget {
 public:
  explicit CircularProgress(QColor colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor _colour;
  QTimer _timer;
  int _step = 0;
};

}  // namespace pelmar
