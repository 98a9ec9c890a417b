#pragma once

// What the path mapping's files share. Each system resolves paths in its own file
// (path_mapping_<system>.cpp, chosen by the build); path_mapping.cpp holds the lexical work and
// the confinement built on it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::paths::detail {

// path_mapping.cpp

template <typename Char>
void appendSegments(std::basic_string_view<Char> text, std::vector<std::filesystem::path>& out);
bool isDotDot(const std::filesystem::path& segment);
std::filesystem::path splitAbsolute(const std::filesystem::path& path,
                                    std::vector<std::filesystem::path>& segments);
std::filesystem::path lexicallyNormal(const std::filesystem::path& path);
bool isWithinResolvedRoot(const std::filesystem::path& resolvedRoot,
                          const std::filesystem::path& resolved);

// path_mapping_<system>.cpp

bool isSeparator(std::filesystem::path::value_type c);
std::filesystem::path resolvePhysically(const std::filesystem::path& normal);
bool startsWithRoot(const std::filesystem::path::string_type& path,
                    const std::filesystem::path::string_type& root);
// Whether `mapped`, already lexically normal, lies within the root, when the system can tell
// more cheaply than by resolving the root and the path apart; nothing otherwise.
std::optional<bool> isWithinRootWalkingOnce(const std::string& sharedRoot,
                                            const std::filesystem::path& mapped);

}  // namespace pelmar::paths::detail
