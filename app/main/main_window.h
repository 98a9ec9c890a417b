#pragma once

#include <QWidget>
#include <memory>

namespace pelmar {

class MainWindowState;

// The application's one screen. Its state is created with it and lives as long as it.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  MainWindowState& state() const { return *_state; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<MainWindowState> _state;
};

}  // namespace pelmar
