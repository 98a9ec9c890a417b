#pragma once

// Windows only, and free of Qt so that it stays small and stands alone.
#include <string>

namespace pelmar {

// Opens the executable at `path` so that nobody may write to it while the handle stays open,
// and checks through that handle its Authenticode signature (whole chain, revocation looked up
// as the system does) and that the signer's name is exactly `publisher`. Gives the open
// handle (a HANDLE, for CloseHandle), or null when the file cannot be opened or the check
// fails. An empty `publisher` fails.
void* openSignedExecutable(const std::wstring& path, const std::wstring& publisher);

}  // namespace pelmar
