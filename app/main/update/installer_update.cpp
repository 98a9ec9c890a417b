/*
 * Runs one update from download to exit. InstallerDownload saves the installer into the temporary
 * folder. When it reports Saved, the ".sig" file next to the address is fetched (off Windows), or
 * the check starts at once (on Windows). checkInstaller then runs on a worker thread, and the
 * checked program is started detached before the process ends with 0. Every failure goes through
 * fail, which calls the failed callback at most once.
 */
#include "main/update/installer_update.h"

#include <QFuture>
#include <QtConcurrent>
#include <cstdio>
#include <cstdlib>

#include "main/platform/platform_services.h"
#include "main/update/installer_signature.h"

namespace pelmar {

namespace {

// onDownloaded only calls this for outcomes other than Saved. Every outcome that is not BadAddress
// or FileFailed counts as a Transfer failure.
InstallerUpdate::Failure failureOf(InstallerDownload::Outcome outcome) {
  switch (outcome) {
    case InstallerDownload::Outcome::BadAddress:
      return InstallerUpdate::Failure::BadAddress;
    case InstallerDownload::Outcome::FileFailed:
      return InstallerUpdate::Failure::File;
    default:
      return InstallerUpdate::Failure::Transfer;
  }
}

}  // namespace

// A function-local static, so tests can replace it once for the whole program. The default flushes
// C stdio buffers and then calls _Exit, which runs no atexit handlers, static destructors or Qt
// shutdown.
std::function<void(int)>& InstallerUpdate::processExit() {
  static std::function<void(int)> exit = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return exit;
}

InstallerUpdate::InstallerUpdate(QString address, QString temporaryFolder, Callbacks callbacks,
                                 QObject* parent)
    : QObject(parent),
      _address(std::move(address)),
      _temporaryFolder(std::move(temporaryFolder)),
      _callbacks(std::move(callbacks)) {}

void InstallerUpdate::start() {
  // The download is a child of this object and is deleted with it. Its progress goes straight to
  // the caller's callback, and its end comes back to onDownloaded.
  _download = new InstallerDownload(
      _address, _temporaryFolder,
      {.progress = _callbacks.progress,
       .finished = [this](InstallerDownload::Outcome outcome) { onDownloaded(outcome); }},
      this);
  _download->start();
}

QString InstallerUpdate::targetPath() const {
  return _download ? _download->targetPath() : QString();
}

void InstallerUpdate::onDownloaded(InstallerDownload::Outcome outcome) {
  if (outcome != InstallerDownload::Outcome::Saved) {
    fail(failureOf(outcome));
    return;
  }
#ifdef Q_OS_WIN
  check({});  // the signature is inside the file
#else
  // The signature's address is the installer's address plus ".sig", fetched through the download's
  // own network access and limited to kSignatureLimit bytes. When no body comes back, the update
  // fails as Signature.
  fetchSmallBody(_download->network(), QUrl(_address + QStringLiteral(".sig")), kSignatureLimit,
                 this, [this](std::optional<QByteArray> signature) {
                   if (signature) {
                     check(*signature);
                   } else {
                     fail(Failure::Signature);
                   }
                 });
#endif
}

void InstallerUpdate::check(const QByteArray& signature) {
  // Reading the whole file (and asking about revocation) must not stall the window.
  QtConcurrent::run([path = _download->targetPath(), signature, base = _temporaryFolder] {
    return checkInstaller(path, signature, base);
  }).then(this, [this](const std::optional<CheckedInstaller>& checked) {
    if (checked) {
      launch(*checked);
    } else {
      fail(Failure::Signature);
    }
  });
}

// A missing process starter and a refused start both end as a Start failure. On success the
// checked installer, with its `hold`, is still alive when processExit ends the process.
void InstallerUpdate::launch(const CheckedInstaller& installer) {
  ProcessStarter* starter = PlatformServices::instance().processStarter.get();
  if (!starter || !starter->startDetached(installer.program, {})) {
    fail(Failure::Start);
    return;
  }
  // The installer replaces the application: nothing else is shut down first.
  processExit()(0);
}

void InstallerUpdate::fail(Failure failure) {
  if (_failed) {
    return;
  }
  _failed = true;
  if (_callbacks.failed) {
    // The callback is moved out before it is called, so this object no longer holds it even if the
    // callback schedules this object's deletion.
    std::exchange(_callbacks.failed, nullptr)(failure);
  }
}

}  // namespace pelmar
