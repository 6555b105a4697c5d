#include "base/file_system.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/error.hpp"
#include "base/file_system_platform.hpp"

// What both platforms do alike, on top of their own operations.
namespace dorvanel {
namespace {

std::atomic<bool>& copies_forced() {
  static std::atomic<bool> forced{std::getenv("DORVANEL_BACKUP_BY_COPY") != nullptr};
  return forced;
}

BeforeRenameHook& before_rename_hook() {
  static BeforeRenameHook hook;
  return hook;
}

FolderFlushHook& folder_flush_hook() {
  static FolderFlushHook hook;
  return hook;
}

}  // namespace

namespace platform {

void before_rename(const std::filesystem::path& temporary) {
  if (before_rename_hook()) before_rename_hook()(temporary);
}

}  // namespace platform

void set_before_rename_hook(BeforeRenameHook hook) { before_rename_hook() = std::move(hook); }
void set_folder_flush_hook(FolderFlushHook hook) { folder_flush_hook() = std::move(hook); }

void set_backups_by_copy(bool by_copy) { copies_forced().store(by_copy); }
bool backups_by_copy() { return copies_forced().load(); }

void FileCloser::operator()(std::FILE* file) const noexcept { std::fclose(file); }

namespace {

// Entries of a folder that a flush must commit (replacements, backups
// linked ahead), counted. A flush commits those counted when it starts,
// and counts them committed only once it succeeded: a check never skips its
// flush while the flush that would cover it is still on its way to the
// disk, on another thread, or failed.
class FolderChanges {
 public:
  std::uint64_t made() { return made_.fetch_add(1) + 1; }
  bool uncommitted() const { return committed_.load() < made_.load(); }
  bool uncommitted(std::uint64_t through) const { return committed_.load() < through; }
  std::uint64_t so_far() const { return made_.load(); }
  void committed(std::uint64_t so_far) {
    std::uint64_t now = committed_.load();
    while (now < so_far && !committed_.compare_exchange_weak(now, so_far)) {
    }
  }

 private:
  std::atomic<std::uint64_t> made_{0};
  std::atomic<std::uint64_t> committed_{0};
};

}  // namespace

struct Folder::Opened {
  Opened(std::filesystem::path path, std::intptr_t handle) : path(std::move(path)), handle(handle) {}
  // A replacement whose flush was put off is flushed at the latest here,
  // when nobody is left to be told of a failure.
  ~Opened() {
    if (replacements.uncommitted() || staged_backups.uncommitted()) platform::flush_folder(handle);
    platform::close_folder(handle);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  std::filesystem::path path;
  std::intptr_t handle;
  std::atomic<bool> takes_links{true};
  std::atomic<bool> defers_flushes{false};
  FolderChanges replacements;    // whose flush was put off
  FolderChanges staged_backups;  // linked ahead
};

Folder::Folder(const std::filesystem::path& path)
    : opened_(std::make_shared<Opened>(path, platform::open_folder(path))) {}

Folder::Folder(const Folder& root, const std::filesystem::path& relative)
    : opened_(std::make_shared<Opened>(relative.empty() ? root.path() : root.path() / relative,
                                       platform::open_folder_below(root, relative))) {}

const std::filesystem::path& Folder::path() const { return opened_->path; }
std::intptr_t Folder::handle() const { return opened_->handle; }
bool Folder::takes_links() const { return opened_->takes_links.load(std::memory_order_relaxed); }
void Folder::refuses_links() const { opened_->takes_links.store(false, std::memory_order_relaxed); }

void Folder::flush() const {
  // Counted first: what is made while the flush runs waits for the next.
  const std::uint64_t replacements = opened_->replacements.so_far();
  const std::uint64_t staged_backups = opened_->staged_backups.so_far();
  if (folder_flush_hook()) folder_flush_hook()(path());
  if (!platform::flush_folder(opened_->handle)) fail(ErrorKind::flush_directory, path(), system_error(errno));
  opened_->replacements.committed(replacements);
  opened_->staged_backups.committed(staged_backups);
}

void Folder::defer_flushes_after_replacing() const { opened_->defers_flushes.store(true); }

void Folder::flush_after_replacing() const {
  if (opened_->defers_flushes.load()) {
    opened_->replacements.made();
  } else {
    flush();
  }
}

bool Folder::has_unflushed() const {
  return opened_->replacements.uncommitted() || opened_->staged_backups.uncommitted();
}

void Folder::flush_if_unflushed() const {
  if (has_unflushed()) flush();
}

std::uint64_t Folder::staged_backup() const { return opened_->staged_backups.made(); }

void Folder::flush_staged_backups_through(std::uint64_t ticket) const {
  if (opened_->staged_backups.uncommitted(ticket)) flush();
}

std::filesystem::path path_below(const std::filesystem::path& folder, const std::filesystem::path& document) {
  std::filesystem::path relative = document.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") fail(ErrorKind::folder_is_link, document.parent_path());
  return relative;
}

OpenFile open_below(const std::filesystem::path& folder, const std::filesystem::path& document) {
  if (folder.empty()) return open_for_reading(document);
  const std::filesystem::path relative = path_below(folder, document);
  const Folder root(folder);
  const Folder parent(root, relative.parent_path());
  return open_for_reading(parent, relative.filename());
}

void put_in_place(const DocumentFile& document, const std::filesystem::path& temporary, WrittenFile& written) {
  move_into_place(document, temporary, written, make_ready(document, temporary, written));
}

}  // namespace dorvanel
