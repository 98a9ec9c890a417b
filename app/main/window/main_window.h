#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "main/window/screen.h"

class QShortcut;
class QVBoxLayout;

namespace pelmar {

class MainWindowState;
class MessageBar;

// The application's one screen: the page with the screen shown and the bar of transient
// messages, and the keyboard shortcuts. Its state is created with it and lives as long as it.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  MainWindowState& state() const { return *_state; }
  // The window background; it hosts the screen and the message bar.
  QWidget* page() const { return _page; }
  MessageBar* messageBar() const { return _messageBar; }
  // The screen now shown.
  Screen* screen() const { return _screen; }

  // Shows `screen` in place of the one shown, which goes; the keyboard focus, when it was on
  // the old screen, moves to the control of the same name on the new one, or to the page.
  void setScreen(Screen* screen);
  // Ctrl+P and Meta+P: not bound while loading.
  void setShortcutsEnabled(bool enabled);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* _page;
  QVBoxLayout* _pageLayout;
  MessageBar* _messageBar;
  QShortcut* _toggleControl;
  QShortcut* _toggleMeta;
  QPointer<Screen> _screen;
  std::unique_ptr<MainWindowState> _state;
};

}  // namespace pelmar
