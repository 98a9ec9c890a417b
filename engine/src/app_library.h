#pragma once

#include <QString>

namespace pelmar::engine {

// The application library, loaded with the platform's own loader. It is never unloaded: objects
// and callbacks of the toolkit that it created may outlive the engine.
class AppLibrary {
 public:
  // Empty text on success, else why the library cannot be used.
  QString load(const QString& path);
  void* symbol(const char* name) const;

 private:
  void* _handle = nullptr;
};

}  // namespace pelmar::engine
