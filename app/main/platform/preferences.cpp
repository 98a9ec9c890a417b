/*
 * Keeps the process's one Preferences in a static store: open() reads the INI file on a single
 * background thread and hands the in-memory copy to every caller queued meanwhile. setValue
 * updates that copy at once and queues a one-key write on the same thread. A generation counter
 * drops a read that ends after resetForTesting.
 */
#include "main/platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent>
#include <memory>
#include <vector>

namespace pelmar {

namespace {

// State shared by every call: where the file is, the store once read, and the callbacks waiting
// while a read is in flight.
struct Store {
  QString location;
  std::unique_ptr<Preferences> open;
  bool opening = false;
  std::vector<std::pair<QPointer<QObject>, Preferences::OpenCallback>> waiting;
  quint64 generation = 0;  // bumped by resetForTesting so a late read is dropped
};

Store& store() {
  static Store instance;
  return instance;
}

// One thread, so the writes reach the file in the order they were made.
QThreadPool& diskPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(2000);
    return p;
  }();
  return *pool;
}

QVariantMap readAll(const QString& path) {
  QVariantMap values;
  // A missing path or file gives an empty map, so the store opens empty.
  if (path.isEmpty() || !QFileInfo::exists(path)) return values;
  QSettings settings(path, QSettings::IniFormat);
  // A file that cannot be read or parsed also gives an empty map.
  if (settings.status() != QSettings::NoError) return values;
  for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
  return values;
}

bool writeOne(const QString& path, const QString& key, const QVariant& value) {
  if (path.isEmpty()) return false;
  // The folder is created first, so a first write to a fresh settings location can succeed.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(key, value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace

Preferences::Preferences(QString path, QVariantMap values)
    : _path(std::move(path)), _values(std::move(values)) {}

void Preferences::setLocation(const QString& filePath) {
  store().location = filePath;
}
QString Preferences::location() {
  return store().location;
}

void Preferences::resetForTesting() {
  // Waiting first means no background read or write is still running against the old state.
  diskPool().waitForDone();
  Store& s = store();
  s.open.reset();
  s.opening = false;
  s.waiting.clear();
  ++s.generation;
}

void Preferences::open(QObject* context, OpenCallback done) {
  Store& s = store();
  // Even with the store already open the callback is queued, so done never runs inside open().
  if (s.open) {
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context,
        [guard, done = std::move(done)] {
          if (guard && store().open) done(*store().open);
        },
        Qt::QueuedConnection);
    return;
  }
  // Only the first caller starts a read; later ones wait in the list for the same result.
  s.waiting.emplace_back(context, std::move(done));
  if (s.opening) return;
  s.opening = true;
  const QString path = s.location;
  const quint64 generation = s.generation;
  QtConcurrent::run(&diskPool(), [path] {
    return readAll(path);
  }).then(QCoreApplication::instance(), [path, generation](const QVariantMap& values) {
    Store& s = store();
    if (s.generation != generation) return;
    s.open.reset(new Preferences(path, values));
    s.opening = false;
    // Moved out before any callback runs, so a callback that touches the store does not change the
    // list being walked.
    auto waiting = std::move(s.waiting);
    s.waiting.clear();
    for (auto& [guard, callback] : waiting) {
      if (guard) callback(*s.open);
    }
  });
}

std::optional<bool> Preferences::getBool(const QString& key) const {
  const auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  // A value read back from the INI file is text, so "true" and "false" count as well; any other
  // text gives nothing.
  if (it->typeId() == QMetaType::Bool) return it->toBool();
  const QString text = it->toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<QString> Preferences::getString(const QString& key) const {
  const auto it = _values.find(key);
  if (it == _values.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<int> Preferences::getInt(const QString& key) const {
  const auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  bool ok = false;
  // Text such as "8080" converts to 8080; text that is not a number gives nothing.
  const int value = it->toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

void Preferences::setValue(const QString& key, const QVariant& value, QObject* context,
                           WriteCallback done) {
  _values.insert(key, value);
  QFuture<bool> written = QtConcurrent::run(
      &diskPool(), [path = _path, key, value] { return writeOne(path, key, value); });
  if (!done) return;
  // The report runs on `context`'s thread, or on the application object's thread when none is
  // given.
  written.then(context ? context : QCoreApplication::instance(),
               [done = std::move(done)](bool ok) { done(ok); });
}

}  // namespace pelmar
