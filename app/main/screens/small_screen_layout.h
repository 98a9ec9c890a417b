#pragma once

#include "main/screens/main_layout.h"

namespace pelmar {

// The narrow layout: the view over a bottom navigation bar with the entries.
class SmallScreenLayout : public MainLayout {
 public:
  explicit SmallScreenLayout(Parts parts, QWidget* parent = nullptr);
};

}  // namespace pelmar
