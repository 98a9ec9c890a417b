#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace pelmar {

// A dialog inside the window: a backdrop over the whole window that dims it, with the dialog's
// content in the middle. While it is open nothing behind it takes input. A click on the
// backdrop, or Escape, closes it as "Annuler" does. It deletes itself once closed.
class ModalOverlay : public QWidget {
  Q_OBJECT
 public:
  // `fill`: the content takes the whole window less `margin` on each side; otherwise it keeps
  // its own size, centred.
  ModalOverlay(QWidget* window, QWidget* content, QColor backdrop, int margin, bool fill);
  ~ModalOverlay() override;

  QWidget* content() const { return _content; }
  // Shows it over the window and gives the keyboard to its first control.
  void open();
  void dismiss();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  bool isInside(const QObject* object) const;

  QWidget* _content;
  QColor _backdrop;
  int _margin;
  bool _fill;
  bool _closing = false;
  QPointer<QWidget> _focusBefore;
};

}  // namespace pelmar
