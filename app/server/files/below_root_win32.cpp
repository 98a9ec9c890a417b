#include "server/files/below_root.h"

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"

#include <winternl.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace pelmar::paths {

namespace fs = std::filesystem;

namespace {

// A folder made and then gone again before it could be opened, this many times over: another
// process is racing, and the walk gives up rather than loop.
constexpr int kMaxCreateAttempts = 8;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The file system of Windows ignores letter case as the system's own upper-case table tells.
bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// `path` with "/" and "\" alike, "." and empty segments dropped and each ".." applied, never
// above the drive or server prefix; no separator at its end unless it is that prefix alone.
std::wstring normalText(const fs::path& path) {
  std::wstring text = path.lexically_normal().native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  const std::size_t prefix = fs::path(text).root_path().native().size();
  while (text.size() > prefix && isSeparator(text.back())) text.pop_back();
  return text;
}

// True when `path` is `root` or lies below it, both as normalText or final paths give them.
bool isAtOrBelow(const std::wstring& root, const std::wstring& path) {
  if (root.empty() || !startsWithIgnoringCase(path, root)) return false;
  return path.size() == root.size() || isSeparator(root.back()) || isSeparator(path[root.size()]);
}

}  // namespace

void Handle::reset() {
  if (_handle != INVALID_HANDLE_VALUE && _handle != nullptr) ::CloseHandle(_handle);
  _handle = INVALID_HANDLE_VALUE;
}

void throwWin32(DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

std::optional<std::vector<std::wstring>> segmentsBelowRoot(const std::string& sharedRoot,
                                                           std::string_view relative) {
  if (sharedRoot.empty() || sharedRoot.find('\0') != std::string::npos ||
      relative.find('\0') != std::string_view::npos || isForbiddenName(relative)) {
    return std::nullopt;
  }
  const std::string sanitized = sanitizePath(relative);
  for (std::size_t start = 0; start <= sanitized.size();) {
    std::size_t end = sanitized.find('/', start);
    if (end == std::string::npos) end = sanitized.size();
    if (changes::isUploadTemporaryName(std::string_view(sanitized).substr(start, end - start))) {
      return std::nullopt;
    }
    start = end + 1;
  }
  // Judged on the whole text, so that "..\Share\x" comes back into a root named "share".
  const std::wstring root = normalText(mappedPath(sharedRoot, ""));
  const std::wstring whole = normalText(mappedPath(sharedRoot, sanitized));
  if (!isAtOrBelow(root, whole)) return std::nullopt;
  std::vector<std::wstring> segments;
  std::size_t start = root.size();
  while (start < whole.size()) {
    if (isSeparator(whole[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < whole.size() && !isSeparator(whole[end])) ++end;
    segments.emplace_back(whole, start, end - start);
    start = end;
  }
  return segments;
}

std::wstring finalPathOf(HANDLE handle) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  if (text.rfind(LR"(\\?\UNC\)", 0) == 0) {
    text.erase(0, 8);
    text.insert(0, LR"(\\)");
  } else if (text.rfind(LR"(\\?\)", 0) == 0) {
    text.erase(0, 4);
  }
  return text;
}

bool isOwnChild(const std::wstring& folderPath, HANDLE entry, std::wstring_view name) {
  std::wstring expected = folderPath;
  const std::wstring found = finalPathOf(entry);
  if (expected.empty() || found.empty() || name.empty()) return false;
  if (!isSeparator(expected.back())) expected += L'\\';
  expected += name;
  return expected.size() == found.size() &&
         ::CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), found.data(),
                                static_cast<int>(found.size()), TRUE) == CSTR_EQUAL;
}

std::optional<OpenRoot> OpenRoot::open(const std::string& sharedRoot) {
  // The root as the user chose it, links followed: it is the share.
  Handle handle(::CreateFileW(mappedPath(sharedRoot, "").c_str(),
                              FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  try {
    if ((kindOf(handle.get()).attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;  // no folder on a disk (the pipe space, a device)
  }
  OpenRoot root;
  root._final = finalPathOf(handle.get());
  if (root._final.empty()) return std::nullopt;
  const std::size_t prefix = fs::path(root._final).root_path().native().size();
  while (root._final.size() > prefix && isSeparator(root._final.back())) root._final.pop_back();
  root._handle = std::make_shared<const Handle>(std::move(handle));
  return root;
}

bool OpenRoot::contains(const std::wstring& finalPath) const {
  return isAtOrBelow(_final, finalPath);
}

Handle openIn(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options, DWORD& error) {
  if (name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return Handle();
  }
  UNICODE_STRING text;
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  text.Buffer = const_cast<PWSTR>(name.data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE opened = INVALID_HANDLE_VALUE;
  const NTSTATUS result = ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status,
                                         nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    error = ::RtlNtStatusToDosError(result);
    return Handle();
  }
  error = ERROR_SUCCESS;
  return Handle(opened);
}

EntryKind kindOf(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) {
    return {tag.FileAttributes, tag.ReparseTag};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(entry, &info)) throwWin32(::GetLastError());
  // Without the tag, a reparse point is taken for a link: followed only when it stays inside.
  return {info.dwFileAttributes, IO_REPARSE_TAG_SYMLINK};
}

namespace {

class Walker {
 public:
  Walker(const OpenRoot& root, WalkOptions options) : _root(root), _options(options) {
    _folders.push_back(root.handle());
  }

  Found walk(const std::vector<std::wstring>& segments) {
    int attempts = 0;
    for (std::size_t i = 0; i < segments.size();) {
      const std::wstring& segment = segments[i];
      const bool last = i + 1 == segments.size();
      const HANDLE folder = _folders.back()->get();
      const ACCESS_MASK access =
          FILE_READ_ATTRIBUTES | (last ? _options.lastAccess : FILE_TRAVERSE);
      const ULONG share = last ? _options.lastShare : kShareAll;
      DWORD error = ERROR_SUCCESS;
      Handle entry =
          openIn(folder, segment, access, share, FILE_OPEN, FILE_OPEN_REPARSE_POINT, error);
      if (!entry) {
        const bool create = last ? _options.createLast : _options.createParents;
        if (isMissing(error) && create && ++attempts <= kMaxCreateAttempts) {
          DWORD made = ERROR_SUCCESS;
          openIn(folder, segment, FILE_READ_ATTRIBUTES, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE,
                 made);
          if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
            throwWin32(made);
          }
          continue;  // opened again as any other: what is there now is what is judged
        }
        if (isMissing(error)) return missing(segment, !last);
        throwWin32(error);
      }
      attempts = 0;
      EntryKind kind = kindOf(entry.get());
      if (kind.isReparsePoint() && (!last || _options.followLast)) {
        // Followed by the system, then judged below by where it led: a link that leads
        // outside, nowhere, or to something without a path on a disk (a pipe, a device) is
        // outside.
        DWORD ignored = ERROR_SUCCESS;
        Handle followed = openIn(folder, segment, access, share, FILE_OPEN, 0, ignored);
        if (!followed) return {};
        entry = std::move(followed);
        kind = kindOf(entry.get());
      }
      // Judged on the handle itself, whatever it is: a file system that followed a link
      // though asked not to (one that shows links of another system as plain folders) cannot
      // lead the walk outside either, nor have it make folders there.
      if (!_root.contains(finalPathOf(entry.get()))) return {};
      if (last) return present(segment, std::move(entry), kind);
      if ((kind.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (_options.createParents) throwWin32(ERROR_DIRECTORY);
        return missing(segment, true);
      }
      _folders.push_back(std::make_shared<const Handle>(std::move(entry)));
      ++i;
    }
    // The root itself.
    Found found;
    found.kind = Found::Kind::present;
    found.folder = _folders.back();
    found.entryKind = kindOf(found.folder->get());
    return found;
  }

 private:
  Found missing(const std::wstring& name, bool ancestorMissing) const {
    Found found;
    found.kind = Found::Kind::missing;
    found.folder = _folders.back();
    found.name = name;
    found.ancestorMissing = ancestorMissing;
    return found;
  }

  Found present(const std::wstring& name, Handle entry, EntryKind kind) const {
    Found found;
    found.kind = Found::Kind::present;
    found.folder = _folders.back();
    found.name = name;
    found.entry = std::move(entry);
    found.entryKind = kind;
    return found;
  }

  const OpenRoot& _root;
  WalkOptions _options;
  std::vector<SharedHandle> _folders;  // from the root down to where the walk stands
};

}  // namespace

Found findBelow(const OpenRoot& root, const std::vector<std::wstring>& segments,
                WalkOptions options) {
  return Walker(root, options).walk(segments);
}

std::vector<ChildEntry> entriesIn(HANDLE folder) {
  std::vector<ChildEntry> children;
  // DWORD-aligned, as the records are.
  std::vector<std::uint64_t> buffer(std::size_t{8} * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      throwWin32(error);
    }
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        children.push_back({std::wstring(name), info->FileAttributes});
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
  return children;
}

std::optional<OpenedBelowRoot> openBelowSharedRoot(const std::string& sharedRoot,
                                                   std::string_view relative) {
  const auto segments = segmentsBelowRoot(sharedRoot, relative);
  if (!segments || segments->empty()) return std::nullopt;
  try {
    const auto root = OpenRoot::open(sharedRoot);
    if (!root) return std::nullopt;
    // Others may read it meanwhile, as before, but neither write nor replace it.
    Found found = findBelow(*root, *segments, {true, false, false, GENERIC_READ, FILE_SHARE_READ});
    if (found.kind != Found::Kind::present || found.name.empty()) return std::nullopt;
    const HANDLE file = found.entry.get();
    // Only a file on a disk is read: nothing else can hold the thread.
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        (found.entryKind.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileSizeEx(file, &size)) {
      return std::nullopt;
    }
    fs::path mapped = mappedPath(sharedRoot, "").lexically_normal();
    for (const auto& segment : *segments) mapped /= segment;
    OpenedBelowRoot opened;
    opened.path = std::move(mapped);
    opened.size = static_cast<std::uint64_t>(size.QuadPart);
    opened.lastWriteTicks = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    opened.handle = found.entry.release();
    return opened;
  } catch (const std::system_error&) {
    return std::nullopt;  // a name the system cannot take: no file of the share
  }
}

}  // namespace pelmar::paths
