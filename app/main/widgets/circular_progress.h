#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace pelmar {

// An indeterminate circular progress indicator: an arc turning round.
class CircularProgress : public QWidget {
 public:
  // `diameter` and `stroke` in logical pixels.
  explicit CircularProgress(QColor colour, QWidget* parent = nullptr, int diameter = 40,
                            int stroke = 4);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor _colour;
  int _stroke;
  QTimer _timer;
  int _step = 0;
};

}  // namespace pelmar
