#pragma once

#include <string>
#include <vector>

#include "pelmar_engine/engine.h"

// What the host asks the engine to load: paths relative to the program's folder.
struct EngineProject {
  std::u16string assetsPath;
  std::u16string icuDataPath;
  std::u16string appLibraryPath;
  std::string entryPoint;  // empty: the application's default entry point
  std::vector<std::string> arguments;

  static EngineProject fromDataFolder(const std::u16string& dataFolder);
  // The program's own project: the data folder beside it, and its command-line arguments
  // after the program name, in UTF-8.
  static EngineProject forProgram(std::vector<std::string> arguments);
};

// Creates an engine from the project; NULL on failure.
pelmar_engine* createEngine(const EngineProject& project);
