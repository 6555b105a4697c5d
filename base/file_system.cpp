#include "base/file_system.hpp"

#include <atomic>
#include <cstdlib>

#include "base/error.hpp"

// What both platforms do alike, on top of their own operations.
namespace dorvanel {
namespace {

std::atomic<bool>& copies_forced() {
  static std::atomic<bool> forced{std::getenv("DORVANEL_BACKUP_BY_COPY") != nullptr};
  return forced;
}

}  // namespace

void set_backups_by_copy(bool by_copy) { copies_forced().store(by_copy); }
bool backups_by_copy() { return copies_forced().load(); }

std::filesystem::path path_below(const std::filesystem::path& folder, const std::filesystem::path& document) {
  std::filesystem::path relative = document.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") fail(ErrorKind::folder_is_link, document.parent_path());
  return relative;
}

std::FILE* open_below(const std::filesystem::path& folder, const std::filesystem::path& document) {
  if (folder.empty()) return open_for_reading(document);
  const std::filesystem::path relative = path_below(folder, document);
  const Folder root(folder);
  const Folder parent(root, relative.parent_path());
  return open_for_reading(parent, relative.filename());
}

}  // namespace dorvanel
