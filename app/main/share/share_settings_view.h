#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

#include "main/window/screen.h"

class QLabel;

namespace pelmar {

class Card;
class ElidedText;
class QrCodeView;

// The share settings view: the share address as a QR code and as text while sharing is on,
// the paused state otherwise, and the shared folder below both, as the share controller tells.
class ShareSettingsView : public Screen {
 public:
  struct Actions {
    std::function<void()> toggleServer;  // "Arrêter" and "Relancer le partage"
    std::function<void()> copyAddress;   // "Copier"
    std::function<void()> openFolder;    // "Ouvrir"
    // Files and folders of this machine dropped on the view; empty when none was local.
    std::function<void(const QStringList&)> addFiles;
  };

  explicit ShareSettingsView(Actions actions, QWidget* parent = nullptr);
  void showState(const MainWindowState& state) override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* runningPart();
  QWidget* pausedPart();

  Actions _actions;
  Card* _card;
  QWidget* _running;
  QWidget* _paused;
  QrCodeView* _code = nullptr;
  QLabel* _address = nullptr;
  ElidedText* _path = nullptr;
  static constexpr int kActivityShown = 5;
  QWidget* _activityPart = nullptr;
  QList<ElidedText*> _activityLines;
  std::optional<bool> _runningShown;
};

}  // namespace pelmar
