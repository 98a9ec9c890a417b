#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

class QObject;

namespace pelmar {

namespace prefs {
inline const QString kHasOpenedBefore = QStringLiteral("has_opened_before");  // boolean
inline const QString kLastSharedPath = QStringLiteral("last_shared_path");    // text
inline const QString kLastUsedPort = QStringLiteral("last_used_port");        // integer
}  // namespace prefs

// The application's remembered settings: a file opened once per process and kept in memory.
// Reads answer from memory at once; the file is read and written off the UI thread, and a
// write reports when it is on disk. A store that cannot be read starts empty.
class Preferences {
 public:
  using OpenCallback = std::function<void(Preferences&)>;
  using WriteCallback = std::function<void(bool written)>;

  // `done` runs on `context`'s thread with the one store of the process, unless `context` is
  // gone by then.
  static void open(QObject* context, OpenCallback done);

  // The file of the store, set before the first opening; without one nothing is kept.
  static void setLocation(const QString& filePath);
  static QString location();
  // Forgets the open store so that the next opening reads the file again.
  static void resetForTesting();

  std::optional<bool> getBool(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<int> getInt(const QString& key) const;

  // Changes the value in memory at once and on disk in the background, in call order.
  void setValue(const QString& key, const QVariant& value, QObject* context = nullptr,
                WriteCallback done = {});

 private:
  explicit Preferences(QString path, QVariantMap values);

  QString _path;
  QVariantMap _values;
};

}  // namespace pelmar
