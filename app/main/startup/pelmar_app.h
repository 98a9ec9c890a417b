#pragma once

#include <QWidget>

namespace pelmar {

class MainWindow;

// The root of the application: title, theme and locale, with MainWindow as its home screen.
class PelmarApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "PelmarTransfert";

  explicit PelmarApp(QWidget* parent = nullptr);
  MainWindow* home() const { return _home; }

 private:
  MainWindow* _home;
};

}  // namespace pelmar
