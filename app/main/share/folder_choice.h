#pragma once

#include <QString>

namespace pelmar {

// The folder shared when the first-run screen is skipped: the user's folder (USERPROFILE, else
// HOME, else nothing) followed by "Documents". Windows joins them with a backslash; elsewhere
// the platform's own separator is used, since a backslash there would be part of a file name.
QString defaultSharedFolder();

}  // namespace pelmar
