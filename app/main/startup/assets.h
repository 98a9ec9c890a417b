#pragma once

#include <QString>

namespace pelmar {

// The packaged logo picture, "assets/img/logo.png" under the application's assets.
QString logoAssetPath();

}  // namespace pelmar
