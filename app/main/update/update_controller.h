#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

#include "api_service/api_service.h"

namespace pelmar {

class InstallerUpdate;

// The update offered at start: the announcement read from the update endpoint, and the
// installer's download, check and start once the user accepts it.
class UpdateController : public QObject {
  Q_OBJECT
 public:
  explicit UpdateController(QObject* parent = nullptr);

  // What the update endpoint told; none when it could not be read or the update was declined.
  const std::optional<TransfertConfig>& announcement() const { return _announcement; }
  // The announcement names a newer version than this one: the update screen is shown.
  bool isOffered() const;
  bool isDownloading() const { return _isDownloading; }
  // The share of the installer received, 0 to 1; kept after a failure until the next try.
  double progress() const { return _progress; }

  void announce(std::optional<TransfertConfig> announcement);
  // "Ne pas mettre à jour".
  void dismiss();
  // "Mettre à jour": the installer at the announced address; without one, nothing.
  void install();
  // Downloads the installer at `address`, checks it and starts it, and ends the application;
  // on failure the update is offered again. One download at a time.
  void downloadAndInstall(const QString& address);

 signals:
  void changed();
  // A transient message for the bottom of the window.
  void message(const QString& text, std::chrono::milliseconds duration, const QColor& background);

 private:
  std::optional<TransfertConfig> _announcement;
  bool _isDownloading = false;
  double _progress = 0.0;
  QPointer<InstallerUpdate> _installerUpdate;
};

}  // namespace pelmar
