#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pelmar {

// The system's folder picker and file-open dialog. Both answer later; a cancelled dialog gives
// nothing (or an empty list).
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual void pickFolder(QWidget* parent, const QString& title,
                          std::function<void(std::optional<QString>)> done) = 0;
  virtual void pickFiles(QWidget* parent, const QString& title,
                         std::function<void(QStringList)> done) = 0;
};

// Where the user's folders are.
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual QString documentsFolder() const = 0;
  // Folder that holds the preferences store; empty when the system has none.
  virtual QString settingsFolder() const = 0;
  virtual QString temporaryFolder() const = 0;
};

// Opens an address in the default web browser, or a folder in the file manager.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool launch(const QUrl& url) = 0;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts `program` as a process of its own that outlives us, in our environment and working
  // folder, with none of our standard streams; true once the process has been created.
  virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const QString& text) = 0;
};

// The services the window uses. The plug-in registrant installs the real ones; tests put
// their own in their place. A service that failed to register stays empty.
struct PlatformServices {
  std::unique_ptr<FilePicker> filePicker;
  std::unique_ptr<UserFolders> userFolders;
  std::unique_ptr<UrlLauncher> urlLauncher;
  std::unique_ptr<ProcessStarter> processStarter;
  std::unique_ptr<Clipboard> clipboard;

  static PlatformServices& instance();
};

// The real implementations.
std::unique_ptr<FilePicker> makeSystemFilePicker();
std::unique_ptr<UserFolders> makeSystemUserFolders();
std::unique_ptr<ProcessStarter> makeSystemProcessStarter();
std::unique_ptr<Clipboard> makeSystemClipboard();

}  // namespace pelmar
