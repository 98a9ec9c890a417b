/*
 * Builds the paths the engine loads from a data folder, and turns an EngineProject into the C
 * struct that engine creation takes. createEngine fills that struct with pointers into the
 * project's strings and a local argv, so they stay valid only during the call.
 */
#include "engine_project.h"

#include "program_settings.h"

namespace {

#if defined(_WIN32)
constexpr char16_t kSeparator = u'\\';
#else
constexpr char16_t kSeparator = u'/';
#endif

}  // namespace

EngineProject EngineProject::fromDataFolder(const std::u16string& dataFolder) {
  EngineProject project;
  // The folder of the served page and the logo, as the build lays it out under data/.
  project.assetsPath = dataFolder + kSeparator + u"resources";
  project.icuDataPath = dataFolder + kSeparator + u"icudtl.dat";
  project.appLibraryPath = dataFolder + kSeparator + u"app.so";
  return project;
}

EngineProject EngineProject::forProgram(std::vector<std::string> arguments) {
  EngineProject project = fromDataFolder(kDataFolder);
  project.arguments = std::move(arguments);
  return project;
}

pelmar_engine* createEngine(const EngineProject& project) {
  std::vector<const char*> argv;
  for (const auto& argument : project.arguments) argv.push_back(argument.c_str());
  pelmar_engine_project properties{};
  properties.struct_size = sizeof(properties);
  // char16_t and uint16_t have the same size, so the UTF-16 buffer is passed as it is, without
  // conversion.
  properties.assets_path = reinterpret_cast<const uint16_t*>(project.assetsPath.c_str());
  properties.icu_data_path = reinterpret_cast<const uint16_t*>(project.icuDataPath.c_str());
  properties.app_library_path = reinterpret_cast<const uint16_t*>(project.appLibraryPath.c_str());
  properties.entry_point = project.entryPoint.c_str();
  properties.entry_point_argc = static_cast<int>(argv.size());
  // With no arguments, argv stays null rather than pointing at an empty vector's storage.
  properties.entry_point_argv = argv.empty() ? nullptr : argv.data();
  return pelmar_engine_create(&properties);
}
