#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace pelmar::engine {

// The engine's view: the widget that holds the application's root widget. It tells when a
// frame of it has been presented, on screen or, while its window is still hidden, rendered
// off screen.
class EngineView : public QWidget {
  Q_OBJECT
 public:
  explicit EngineView(QSize logicalSize);

  void setRoot(QWidget* root);
  QWidget* root() const { return _root; }

  // Called once after the next presented frame.
  void setNextFrameCallback(std::function<void()> callback);
  void forceRedraw();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchTopLevel();
  void renderOffscreen();
  void framePresented();

  QPointer<QWidget> _root;
  QPointer<QWidget> _watchedTopLevel;
  std::function<void()> _nextFrame;
  bool _offscreenPending = false;
  bool _framePending = false;
};

}  // namespace pelmar::engine
