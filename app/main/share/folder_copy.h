#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace pelmar {

// What a copy into the shared folder did: the names given to the items added at its top, and
// the sources that could not be copied whole.
struct FolderCopyOutcome {
  QStringList added;
  QStringList failed;
};

// Copies files and folders into `target`, off the UI thread. A name already there gets " (2)",
// " (3)"… before its extension: nothing in `target` is ever replaced. Each file is written
// under a hidden name and given its own only once complete, so a phone never lists half a
// file. Links, pipes and devices in a folder are left out. `progress` gets the bytes copied
// and the bytes to copy; `stop` ends the copy at the next block.
FolderCopyOutcome copyIntoFolder(const QStringList& sources, const QString& target,
                                 const std::function<void(qint64 done, qint64 total)>& progress,
                                 const std::atomic<bool>& stop);

// "photo.jpg" as the `n`th of its name: "photo (n).jpg"; a folder's or a name without an
// extension takes the number at its end.
QString numberedName(const QString& name, int n, bool isFolder);

// True when `source` is `target` or holds it: copying it there would never end.
bool holdsFolder(const QString& source, const QString& target);

}  // namespace pelmar
