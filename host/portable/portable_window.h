#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "engine_project.h"
#include "pelmar_engine/engine.h"

// The top-level window of the program where the native Windows host is not available: the
// same life as the Windows one (created hidden, the engine's view as its content, shown at the
// engine's first frame, the engine released when the window goes), built on the toolkit.
class PortableEngineWindow : public QWidget {
 public:
  explicit PortableEngineWindow(EngineProject project);
  ~PortableEngineWindow() override;

  // Origin and size in logical pixels. False when no view can be made.
  bool createNativeWindow(const QString& title, QPoint origin, QSize size);
  // `wanted` where it fits on its screen, else clamped to the screen's work area.
  static QRect fittedToScreen(QRect wanted);
  // Another start of the program: this window comes back from the task bar, to the front.
  void comeToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool afterCreate();
  void beforeDestroy();
  static void showAtFirstFrame(void* self);

  EngineProject _project;
  pelmar_view_controller* _controller = nullptr;
};
