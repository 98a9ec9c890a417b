/*
 * Qt-backed platform services: file dialogs that answer later through a callback, standard user
 * folders, detached process start and the clipboard. PlatformServices::instance holds one of each
 * service for the process, and the make functions give fresh system implementations to fill it
 * with.
 */
#include "main/platform/platform_services.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "main/window/texts.h"

namespace pelmar {

namespace {

class SystemFilePicker final : public FilePicker {
 public:
  void pickFolder(QWidget* parent, const QString& title,
                  std::function<void(std::optional<QString>)> done) override {
    auto* dialog = new QFileDialog(parent, title, QDir::homePath());
    // The dialog deletes itself once closed, and the connections made with it as context go with
    // it, so nothing here has to keep it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Exactly one of the two signals ends the dialog; the answer is given once.
    auto answer = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& path) {
      // std::exchange empties the shared callback before calling it, so even if both lambdas fired
      // the answer would be given only once.
      if (*answer) std::exchange(*answer, nullptr)(QDir::toNativeSeparators(path));
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] {
      if (*answer) std::exchange(*answer, nullptr)(std::nullopt);
    });
    // open() shows the dialog window-modal and returns at once; the answer arrives later through
    // the signals above.
    dialog->open();
  }

  void pickFiles(QWidget* parent, const QString& title,
                 std::function<void(QStringList)> done) override {
    auto* dialog = new QFileDialog(parent, title, QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // One entry that matches every file: "*.*" does so on Windows only.
#if defined(Q_OS_WIN)
    dialog->setNameFilter(texts::kAllFiles.arg(QStringLiteral("*.*")));
#else
    dialog->setNameFilter(texts::kAllFiles.arg(QStringLiteral("*")));
#endif
    // Held in a shared_ptr because both lambdas must reach the same callback in order to clear it.
    auto answer = std::make_shared<std::function<void(QStringList)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [answer](const QStringList& files) {
                       if (*answer) std::exchange(*answer, nullptr)(files);
                     });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] {
      // A cancelled pick answers with an empty list.
      if (*answer) std::exchange(*answer, nullptr)({});
    });
    dialog->open();
  }
};

class SystemUserFolders final : public UserFolders {
 public:
  QString documentsFolder() const override {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  }
  QString settingsFolder() const override {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With no config location the result is empty rather than a bare folder name under the root.
    return base.isEmpty() ? QString() : base + QStringLiteral("/PelmarTransfert");
  }
  QString temporaryFolder() const override { return QDir::tempPath(); }
};

class SystemProcessStarter final : public ProcessStarter {
 public:
  bool startDetached(const QString& program, const QStringList& arguments) override {
    // Our environment and working folder; none of our standard streams.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The QProcess here only describes the launch; the started process does not depend on it
    // staying alive.
    return process.startDetached();
  }
};

class SystemClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override {
    // Nothing is set when the application returns no clipboard.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  }
};

}  // namespace

PlatformServices& PlatformServices::instance() {
  // Built on first use; the file picker, user folders and URL launcher start empty until assigned,
  // while the process starter and clipboard are the system ones from the start.
  static PlatformServices services{nullptr, nullptr, nullptr, makeSystemProcessStarter(),
                                   makeSystemClipboard()};
  return services;
}

std::unique_ptr<FilePicker> makeSystemFilePicker() {
  return std::make_unique<SystemFilePicker>();
}
std::unique_ptr<UserFolders> makeSystemUserFolders() {
  return std::make_unique<SystemUserFolders>();
}
std::unique_ptr<ProcessStarter> makeSystemProcessStarter() {
  return std::make_unique<SystemProcessStarter>();
}
std::unique_ptr<Clipboard> makeSystemClipboard() {
  return std::make_unique<SystemClipboard>();
}

}  // namespace pelmar
