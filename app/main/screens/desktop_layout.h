#pragma once

#include "main/screens/main_layout.h"

namespace pelmar {

// The wide layout: a sidebar with the logo, the title and the entries, beside the view.
class DesktopLayout : public MainLayout {
 public:
  explicit DesktopLayout(Parts parts, QWidget* parent = nullptr);
};

}  // namespace pelmar
