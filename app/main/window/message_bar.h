#pragma once

#include <QColor>
#include <QFrame>
#include <QTimer>
#include <chrono>

class QLabel;

namespace pelmar {

// The bar of transient messages at the bottom of the page: one short text at a time, gone
// after its time. A new message replaces the one shown.
class MessageBar : public QFrame {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kShort{2000};  // sharing on and off
  static constexpr std::chrono::milliseconds kDefault{4000};

  explicit MessageBar(QWidget* page);

  void showMessage(const QString& text, std::chrono::milliseconds duration = kDefault,
                   const QColor& background = QColor());
  QString text() const;
  bool isShowing() const { return _timer.isActive(); }
  std::chrono::milliseconds duration() const { return _timer.intervalAsDuration(); }

 signals:
  void messageShown(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QLabel* _label;
  QTimer _timer;
};

}  // namespace pelmar
