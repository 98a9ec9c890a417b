#pragma once

#include <QWidget>

class QVBoxLayout;

namespace pelmar {

// A white card with rounded corners over a soft shadow drawn around it. Content goes into
// `body()`, which keeps `padding` from the card's edges.
class Card : public QWidget {
 public:
  Card(int maxWidth, int padding, QWidget* parent = nullptr);
  QVBoxLayout* body() const { return _body; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _body;
};

// `card` centred in a transparent scroll area that scrolls only when the card does not fit.
QWidget* centredScrolling(Card* card, int margin);

}  // namespace pelmar
