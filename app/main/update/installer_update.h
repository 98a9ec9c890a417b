#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "main/update/installer_download.h"

namespace pelmar {

struct CheckedInstaller;

// Installing an update: the installer is downloaded into the temporary folder, its signature
// is checked, it is started as a process of its own, and the application ends with 0.
class InstallerUpdate : public QObject {
 public:
  enum class Failure { BadAddress, Transfer, File, Signature, Start };

  struct Callbacks {
    std::function<void(double)> progress;  // see InstallerDownload::Callbacks
    std::function<void(Failure)> failed;   // once; the update is over
  };

  // A detached signature is never longer than this.
  static constexpr qint64 kSignatureLimit = 4096;

  InstallerUpdate(QString address, QString temporaryFolder, Callbacks callbacks,
                  QObject* parent = nullptr);

  void start();
  // The installer file in the temporary folder (known once the address has been read).
  QString targetPath() const;

  // Ends the process at once with the code given, shutting nothing down first. Tests put
  // their own in its place.
  static std::function<void(int)>& processExit();

 private:
  void onDownloaded(InstallerDownload::Outcome outcome);
  void check(const QByteArray& signature);
  void launch(const CheckedInstaller& installer);
  void fail(Failure failure);

  QString _address;
  QString _temporaryFolder;
  Callbacks _callbacks;
  InstallerDownload* _download = nullptr;
  bool _failed = false;
};

}  // namespace pelmar
