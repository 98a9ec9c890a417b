/*
 * Copies chosen files and folders into a target folder without overwriting anything.
 * copyIntoFolder first sizes every source for the progress total. It then picks a free name for
 * each source and hands it to a single Copier, whose running byte count feeds progress across all
 * sources. Copier writes each file to a hidden, uniquely named .part file beside the destination
 * and renames it only on success; it recurses through folders and skips links. The stop flag is
 * checked before each block, each folder entry and each naming attempt.
 */
#include "main/share/folder_copy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace pelmar {

namespace {

constexpr qint64 kBlock = qint64{1} << 20;  // 1 MiB

// Bytes counted toward the progress total: links count zero, and a folder sums every regular file
// below it, hidden ones included, without following links.
qint64 sizeOf(const QFileInfo& item) {
  if (item.isSymLink()) return 0;
  if (item.isFile()) return item.size();
  if (!item.isDir()) return 0;
  qint64 total = 0;
  QDirIterator walk(item.filePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    walk.next();
    total += walk.fileInfo().size();
  }
  return total;
}

class Copier {
 public:
  Copier(const std::function<void(qint64, qint64)>& progress, const std::atomic<bool>& stop,
         qint64 total)
      : _progress(progress), _stop(stop), _total(total) {}

  // Copies the regular file `source` to `destination`, which must not exist yet.
  bool copyFile(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QFileInfo target(destination);
    const QString hidden = target.dir().filePath(
        QStringLiteral(".") + target.fileName() + QStringLiteral(".pelmar-upload-") +
        QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part"));
    QFile out(hidden);
    // NewOnly fails if the hidden name already exists, so two copies never write to the same
    // temporary file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    QByteArray block;
    bool ok = true;
    while (ok && !in.atEnd()) {
      if (_stop) {
        ok = false;
        break;
      }
      block = in.read(kBlock);
      ok = !block.isEmpty() && out.write(block) == block.size();
      _done += block.size();
      if (_progress) _progress(_done, _total);
    }
    // flush reports whether the buffered bytes reached the file. A read error after the last block
    // also fails the copy.
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
    out.close();
    // Renaming never replaces a file that appeared meanwhile.
    if (!ok || !QFile::rename(hidden, destination)) {
      QFile::remove(hidden);
      return false;
    }
    return true;
  }

  // Copies the folder `source` into the new folder `destination`, made already.
  bool copyFolder(const QString& source, const QString& destination) {
    bool whole = true;
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (_stop) return false;
      const QString inside = QDir(destination).filePath(entry.fileName());
      if (entry.isSymLink()) continue;
      if (entry.isDir()) {
        // whole is checked last, so a failed subfolder does not stop later entries from being
        // copied; the result only records that the copy was not whole.
        whole = QDir().mkdir(inside) && copyFolder(entry.filePath(), inside) && whole;
      } else if (entry.isFile()) {
        whole = copyFile(entry.filePath(), inside) && whole;
      }
    }
    return whole;
  }

 private:
  const std::function<void(qint64, qint64)>& _progress;
  const std::atomic<bool>& _stop;
  qint64 _total;
  qint64 _done = 0;
};

}  // namespace

QString numberedName(const QString& name, int n, bool isFolder) {
  const QString number = QStringLiteral(" (%1)").arg(n);
  // A leading dot starts a hidden name, not an extension.
  const qsizetype dot = isFolder ? -1 : name.lastIndexOf(QLatin1Char('.'));
  // A dot at 0 marks a hidden name and -1 means no dot; both take the number at the end. For
  // example, ".bashrc" with n 2 gives ".bashrc (2)", while "a.tar.gz" gives "a.tar (2).gz".
  if (dot <= 0) return name + number;
  return name.left(dot) + number + name.mid(dot);
}

bool holdsFolder(const QString& source, const QString& target) {
  const QString outer = QFileInfo(source).canonicalFilePath();
  const QString inner = QFileInfo(target).canonicalFilePath();
  if (outer.isEmpty() || inner.isEmpty()) return false;
  // The slash after outer stops /a/photos from matching /a/photos2. Canonical paths resolve links,
  // so a linked alias of the source still counts.
  return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

FolderCopyOutcome copyIntoFolder(const QStringList& sources, const QString& target,
                                 const std::function<void(qint64, qint64)>& progress,
                                 const std::atomic<bool>& stop) {
  FolderCopyOutcome outcome;
  qint64 total = 0;
  for (const QString& source : sources) total += sizeOf(QFileInfo(source));
  Copier copier(progress, stop, total);
  const QDir into(target);

  for (const QString& source : sources) {
    const QFileInfo item(source);
    const bool folder = item.isDir() && !item.isSymLink();
    if ((!folder && !item.isFile()) || (folder && holdsFolder(source, target))) {
      outcome.failed << item.fileName();
      continue;
    }
    bool copied = false;
    QString name = item.fileName();
    // Tries the item's own name first, then " (2)" up to " (9998)". Running out of names, or
    // stopping, leaves copied false and puts the source in failed.
    for (int n = 2; n < 10000 && !stop; ++n) {
      const QString destination = into.filePath(name);
      // For a folder, mkdir both tests and claims the name in one step. A file's name is only
      // checked here; the rename at the end of copyFile is what claims it.
      if (folder ? QDir().mkdir(destination) : !QFileInfo::exists(destination)) {
        copied =
            folder ? copier.copyFolder(source, destination) : copier.copyFile(source, destination);
        // The file's own name was taken meanwhile: try the next number.
        if (!copied && !folder && QFileInfo::exists(destination) && QFileInfo(source).isFile()) {
          name = numberedName(item.fileName(), n, folder);
          continue;
        }
        break;
      }
      name = numberedName(item.fileName(), n, folder);
    }
    (copied ? outcome.added : outcome.failed) << (copied ? name : item.fileName());
  }
  return outcome;
}

}  // namespace pelmar
