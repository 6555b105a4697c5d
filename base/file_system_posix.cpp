#include "base/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/file_system_platform.hpp"

// POSIX calls, and Linux's own where they do better (a kernel copy, a
// rename that refuses to replace, a link from a descriptor, flushing
// started early, extended attributes and nanosecond times), each with a
// plain POSIX way beside it for macOS and the BSDs.
namespace dorvanel {
namespace {

namespace fs = std::filesystem;

// Times to the nanosecond where the system keeps them (st_mtim, POSIX
// 2008), to the second elsewhere.
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
std::int64_t in_ns(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}
std::int64_t modified_ns(const struct stat& status) { return in_ns(status.st_mtim); }
std::int64_t changed_ns(const struct stat& status) { return in_ns(status.st_ctim); }
struct timespec accessed_at(const struct stat& status) {
  return status.st_atim;
}
struct timespec modified_at(const struct stat& status) {
  return status.st_mtim;
}
#else
std::int64_t modified_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtime) * 1'000'000'000;
}
std::int64_t changed_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_ctime) * 1'000'000'000;
}
struct timespec accessed_at(const struct stat& status) {
  struct timespec time {};
  time.tv_sec = status.st_atime;
  return time;
}
struct timespec modified_at(const struct stat& status) {
  struct timespec time {};
  time.tv_sec = status.st_mtime;
  return time;
}
#endif

// Extended attributes (ACLs among them) on descriptors: Linux's calls;
// elsewhere a file has none that this program keeps (ENOTSUP).
#ifdef __linux__
ssize_t list_attributes(int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); }
ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int set_attribute(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int remove_attribute(int fd, const char* name) { return ::fremovexattr(fd, name); }
bool no_such_attribute(int error) { return error == ENODATA || error == ENOTSUP; }
#else
ssize_t list_attributes(int, char*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
ssize_t get_attribute(int, const char*, void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
int set_attribute(int, const char*, const void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
int remove_attribute(int, const char*) {
  errno = ENOTSUP;
  return -1;
}
bool no_such_attribute(int error) { return error == ENOTSUP; }
#endif

[[noreturn]] void fail_errno(ErrorKind kind, const fs::path& path, int error) { fail(kind, path, system_error(error)); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, so that errors of the close itself are seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

using platform::before_rename;

int folder_fd(const Folder& folder) { return static_cast<int>(folder.handle()); }

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_size), modified_ns(status)};
}

// Opens a regular file for reading: never through a link, never blocking
// on a FIFO or a device. Returns the descriptor in blocking mode again.
int open_regular(int directory, const fs::path& name, const fs::path& shown) {
  // Looked at first: what is no regular file is never opened at all.
  struct stat named {};
  if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(named.st_mode)) fail(ErrorKind::document_is_link, shown);
    if (!S_ISREG(named.st_mode)) fail(ErrorKind::not_a_regular_file, shown);
  }
  Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) fail(ErrorKind::document_is_link, shown);
    fail_errno(ErrorKind::open_file, shown, errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail_errno(ErrorKind::read_file, shown, errno);
  if (!S_ISREG(status.st_mode)) fail(ErrorKind::not_a_regular_file, shown);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail_errno(ErrorKind::open_file, shown, errno);
  return fd.release();
}

OpenFile as_stream(int fd, const char* mode, const fs::path& shown) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    fail_errno(ErrorKind::open_file, shown, error);
  }
  return OpenFile(file);
}

// Copies `from` from its start until its end; returns the number of bytes.
std::uint64_t copy_content(int from_fd, int to_fd, const fs::path& from, const fs::path& to, std::uint64_t expected,
                           const std::stop_token& stop) {
#ifdef __linux__
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  bool kernel_copy = true;
  std::vector<char> buffer;
#else
  bool kernel_copy = false;  // read and written by hand
  std::vector<char> buffer(std::size_t{1} << 20);
#endif
  off_t offset = 0;
  for (;;) {
    if (stop.stop_requested()) throw Cancelled();
    ssize_t copied = -1;
    if (kernel_copy) {
#ifdef __linux__
      copied = ::copy_file_range(from_fd, &offset, to_fd, nullptr, kChunk, 0);
#endif
      // Across file systems, where unsupported, or where the kernel reports
      // an early end (some file systems do): go on by hand from here.
      if ((copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) ||
          (copied == 0 && static_cast<std::uint64_t>(offset) < expected)) {
        kernel_copy = false;
        buffer.resize(std::size_t{1} << 20);
        continue;
      }
      if (copied < 0) fail_errno(ErrorKind::copy_file, to, errno);
    } else {
      const ssize_t got = ::pread(from_fd, buffer.data(), buffer.size(), offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail_errno(ErrorKind::read_file, from, errno);
      }
      for (ssize_t written = 0; written < got;) {
        const ssize_t put = ::write(to_fd, buffer.data() + written, static_cast<std::size_t>(got - written));
        if (put < 0) {
          if (errno == EINTR) continue;
          fail_errno(ErrorKind::write_file, to, errno);
        }
        written += put;
      }
      copied = got;
      offset += got;
    }
    if (copied == 0) return static_cast<std::uint64_t>(offset);
  }
}

// The extended attributes of a file (ACLs among them), by name.
std::vector<std::pair<std::string, std::string>> attributes_of(int fd, const fs::path& shown) {
  std::vector<std::pair<std::string, std::string>> attributes;
  ssize_t size = list_attributes(fd, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return attributes;
    fail_errno(ErrorKind::read_file, shown, errno);
  }
  if (size == 0) return attributes;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = list_attributes(fd, names.data(), names.size());
  if (size < 0) fail_errno(ErrorKind::read_file, shown, errno);
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t pos = 0; pos < names.size();) {
    const std::string name(names.c_str() + pos);
    pos += name.size() + 1;
    if (name.empty()) continue;
    const ssize_t length = get_attribute(fd, name.c_str(), nullptr, 0);
    if (length < 0) fail_errno(ErrorKind::read_file, shown, errno);
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = get_attribute(fd, name.c_str(), value.data(), value.size());
    if (got < 0) fail_errno(ErrorKind::read_file, shown, errno);
    value.resize(static_cast<std::size_t>(got));
    attributes.emplace_back(name, std::move(value));
  }
  return attributes;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives `target` the owner, group, permission bits and extended attributes
// of the file `source_fd` (whose status is `source`), all on descriptors.
// Only the permission bits: a set-id or sticky bit never comes along onto
// other content. The access ACL is exactly the source's: one the new file
// inherited from its folder's default ACL goes when the source has none.
// An attribute that cannot be set refuses the file, unless the new file
// already carries it (a label the system gives every new file).
void copy_metadata(int source_fd, const struct stat& source, int target_fd, const struct stat& current,
                   const fs::path& from, const fs::path& to) {
  const auto attributes = attributes_of(source_fd, from);
  // Owner and group first: changing them may clear set-id bits.
  if (current.st_uid != source.st_uid || current.st_gid != source.st_gid) {
    if (::fchown(target_fd, source.st_uid, source.st_gid) != 0) {
      // Not permitted for others' files: at least keep the group if we can.
      [[maybe_unused]] const int ignored = ::fchown(target_fd, static_cast<uid_t>(-1), source.st_gid);
    }
  }
  const bool source_acl = std::any_of(attributes.begin(), attributes.end(),
                                      [](const auto& attribute) { return attribute.first == kAccessAcl; });
  if (!source_acl && remove_attribute(target_fd, kAccessAcl) != 0 && !no_such_attribute(errno)) {
    fail_errno(ErrorKind::set_attributes, to, errno);
  }
  if (::fchmod(target_fd, source.st_mode & 0777) != 0) {
    const int error = errno;
    // A file system without permissions (FAT through FUSE) gives every file
    // the same bits: fine as long as the new file lets nobody do more than
    // the document does.
    struct stat now {};
    const bool unsupported = error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
    if (!unsupported || ::fstat(target_fd, &now) != 0 || (now.st_mode & 0777 & ~source.st_mode) != 0) {
      fail_errno(ErrorKind::set_permissions, to, error);
    }
  }
  // After the mode: an access ACL sets the group bits to its mask.
  for (const auto& [name, value] : attributes) {
    if (set_attribute(target_fd, name.c_str(), value.data(), value.size()) == 0) continue;
    const int error = errno;
    std::string present(value.size(), '\0');
    const ssize_t got = get_attribute(target_fd, name.c_str(), present.data(), present.size());
    if (got == static_cast<ssize_t>(value.size()) && present == value) continue;
    fail(ErrorKind::set_attributes, to, system_error(error));
  }
}

// Who may write a file: by its mode bits, or by the entries of its access
// ACL (named users and groups within the ACL's mask).
struct Writers {
  std::set<uid_t> users;
  std::set<gid_t> groups;
  bool others = false;
};

Writers writers_of(int fd, const struct stat& status) {
  Writers writers;
  std::string acl(1024, '\0');
  ssize_t size = get_attribute(fd, kAccessAcl, acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    size = get_attribute(fd, kAccessAcl, nullptr, 0);
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = get_attribute(fd, kAccessAcl, acl.data(), acl.size());
    }
  }
  if (size < 4) {
    if (status.st_mode & S_IWUSR) writers.users.insert(status.st_uid);
    if (status.st_mode & S_IWGRP) writers.groups.insert(status.st_gid);
    writers.others = (status.st_mode & S_IWOTH) != 0;
    return writers;
  }
  // Version 2: entries of a 16-bit tag, 16-bit permissions and 32-bit id,
  // little-endian.
  const auto at = [&](std::size_t offset, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(acl[offset + i]);
    return value;
  };
  constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
  constexpr std::uint32_t kWrite = 0x02;
  bool mask_writes = true;
  for (std::size_t offset = 4; offset + 8 <= static_cast<std::size_t>(size); offset += 8) {
    if (at(offset, 2) == kMask) mask_writes = (at(offset + 2, 2) & kWrite) != 0;
  }
  for (std::size_t offset = 4; offset + 8 <= static_cast<std::size_t>(size); offset += 8) {
    const std::uint32_t tag = at(offset, 2);
    if ((at(offset + 2, 2) & kWrite) == 0) continue;
    const std::uint32_t id = at(offset + 4, 4);
    if (tag == kUserObj) writers.users.insert(status.st_uid);
    if (tag == kUser && mask_writes) writers.users.insert(static_cast<uid_t>(id));
    if (tag == kGroupObj && mask_writes) writers.groups.insert(status.st_gid);
    if (tag == kGroup && mask_writes) writers.groups.insert(static_cast<gid_t>(id));
    if (tag == kOther) writers.others = true;
  }
  return writers;
}

// True when `name` in the folder is the regular file `open` (kept open by
// the caller, so that its number cannot be given to another file).
bool still_named(int directory, const fs::path& name, const struct stat& open) {
  struct stat named {};
  return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Fails unless the open file `backup_fd` (whose status is `backup`) could
// have been made by this program as a backup of the open document.
// `document_named` tells whether the document's name still holds it.
void ensure_trusted(int backup_fd, const struct stat& backup, int document_fd, const struct stat& document,
                    bool document_named, const fs::path& shown) {
  if (!S_ISREG(backup.st_mode)) fail(ErrorKind::backup_not_regular, shown);
  // Its one other name may be the document's own: a backup made as a link
  // whose document was not replaced (a crash, a failure in between). Any
  // other name could be someone's private file.
  const bool linked_backup = backup.st_nlink == 2 && same_file(backup, document) && document_named;
  if (backup.st_nlink != 1 && !linked_backup) fail(ErrorKind::backup_several_names, shown);
  // Given the document's owner where this process may give files away,
  // and its own user where it may not.
  const uid_t runner = ::geteuid();
  if (backup.st_uid != document.st_uid && (runner == 0 || backup.st_uid != runner)) {
    fail(ErrorKind::backup_foreign_owner, shown);
  }
  Writers mine = writers_of(backup_fd, backup);
  const Writers allowed = writers_of(document_fd, document);
  mine.users.erase(backup.st_uid);  // its owner, checked above
  const bool within =
      allowed.others ||
      (std::includes(allowed.users.begin(), allowed.users.end(), mine.users.begin(), mine.users.end()) &&
       std::includes(allowed.groups.begin(), allowed.groups.end(), mine.groups.begin(), mine.groups.end()) &&
       !mine.others);
  if (!within) fail(ErrorKind::backup_open_to_others, shown);
}

// The backup `name` beside the document, opened without following a link
// and checked: nothing when there is none.
Descriptor open_trusted_backup(const DocumentFile& file, const fs::path& name, struct stat& status) {
  const int directory = folder_fd(file.folder());
  const fs::path shown = file.folder().path() / name;
  const int document_fd = static_cast<int>(file.handle());
  // Looked at before it is opened: a FIFO or a device is never opened.
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Descriptor();
    fail_errno(ErrorKind::read_file, shown, errno);
  }
  if (!S_ISREG(status.st_mode)) fail(ErrorKind::backup_not_regular, shown);
  Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) fail(ErrorKind::backup_not_regular, shown);
    fail_errno(ErrorKind::open_file, shown, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail_errno(ErrorKind::read_file, shown, errno);
  if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) fail(ErrorKind::backup_not_regular, shown);
  status = opened;
  struct stat document {};
  if (::fstat(document_fd, &document) != 0) fail_errno(ErrorKind::read_file, shown, errno);
  ensure_trusted(fd.get(), status, document_fd, document, still_named(directory, file.name(), document), shown);
  return fd;
}

// True when the open files `fd` and `other` hold the same `size` bytes.
// Anything unreadable counts as different.
bool same_content(int fd, int other, std::uint64_t size) {
  struct stat status {};
  if (::fstat(other, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != size) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> mine(kChunk);
  std::vector<char> theirs(kChunk);
  for (off_t offset = 0; static_cast<std::uint64_t>(offset) < size;) {
    const ssize_t a = ::pread(fd, mine.data(), kChunk, offset);
    const ssize_t b = ::pread(other, theirs.data(), kChunk, offset);
    if (a <= 0 || a != b || std::memcmp(mine.data(), theirs.data(), static_cast<std::size_t>(a)) != 0) return false;
    offset += a;
  }
  return true;
}

// Renames `from` to `to` in the folder unless `to` exists.
bool rename_without_replacing(int directory, const fs::path& from, const fs::path& to) {
#ifdef __linux__
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: a hard link never replaces either.
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) == 0) {
    ::unlinkat(directory, from.c_str(), 0);
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor links (FAT through FUSE): looked at just before. The document's
  // lock keeps every other run of this program away from both names.
  struct stat existing {};
  if (::fstatat(directory, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(directory, from.c_str(), directory, to.c_str()) == 0;
}

// Writes a copy of the regular file `source_fd` under `temporary` (created
// exclusively), with `metadata_fd`'s owner, permissions and attributes and
// the source's times, flushed; then renames it to `target`, unless the name
// `temporary` no longer holds what was written.
void copy_into_place(const Folder& folder, int source_fd, const fs::path& source_shown, int metadata_fd,
                     const fs::path& temporary, const fs::path& target, std::stop_token stop) {
  const int directory = folder_fd(folder);
  const fs::path shown_temporary = folder.path() / temporary;
  struct stat source {};
  if (::fstat(source_fd, &source) != 0) fail_errno(ErrorKind::read_file, source_shown, errno);
  struct stat metadata = source;
  if (metadata_fd != source_fd && ::fstat(metadata_fd, &metadata) != 0) {
    fail_errno(ErrorKind::read_file, source_shown, errno);
  }

  Descriptor copy(
      ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (copy.get() < 0) fail_errno(ErrorKind::create_file, shown_temporary, errno);
  struct stat written {};
  try {
    if (::fstat(copy.get(), &written) != 0) fail_errno(ErrorKind::write_file, shown_temporary, errno);
    const auto expected = static_cast<std::uint64_t>(source.st_size);
    if (copy_content(source_fd, copy.get(), source_shown, shown_temporary, expected, stop) != expected) {
      fail(ErrorKind::file_size_changed, source_shown);
    }
    copy_metadata(metadata_fd, metadata, copy.get(), written, source_shown, shown_temporary);
    // The times last: writing the content would change them again.
    const struct timespec times[2] = {accessed_at(source), modified_at(source)};
    if (::futimens(copy.get(), times) != 0) fail_errno(ErrorKind::set_times, shown_temporary, errno);
    if (::fsync(copy.get()) != 0) fail_errno(ErrorKind::write_file, shown_temporary, errno);
    before_rename(shown_temporary);
    // Still open, the file cannot be freed and its number given to another.
    if (!still_named(directory, temporary, written)) fail(ErrorKind::temporary_replaced, shown_temporary);
    if (::renameat(directory, temporary.c_str(), directory, target.c_str()) != 0) {
      fail_errno(ErrorKind::rename_file, folder.path() / target, errno);
    }
    if (copy.close() != 0) fail_errno(ErrorKind::write_file, folder.path() / target, errno);
  } catch (...) {
    // Only the file this call made: a name swapped meanwhile is left alone.
    struct stat now {};
    if (::fstatat(directory, temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        identity_of(now).same_file(identity_of(written))) {
      ::unlinkat(directory, temporary.c_str(), 0);
    }
    throw;
  }
  folder.flush();
}

// Links the locked document under `name` in its folder: from the locked
// descriptor where the process may (root may), so that what is linked is
// what was read; elsewhere by the document's name, which the caller checks.
// False with errno set; a file system that refuses links is remembered by
// the folder.
bool link_document(const DocumentFile& document, const fs::path& name) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
#ifdef __linux__
  bool linked = ::linkat(static_cast<int>(document.handle()), "", directory, name.c_str(), AT_EMPTY_PATH) == 0;
  if (!linked && errno != EEXIST)
    linked = ::linkat(directory, document.name().c_str(), directory, name.c_str(), 0) == 0;
#else
  const bool linked = ::linkat(directory, document.name().c_str(), directory, name.c_str(), 0) == 0;
#endif
  const int error = errno;
  if (!linked && (error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS)) {
    folder.refuses_links();
  }
  errno = error;
  return linked;
}

// Makes `backup` the open document's own file under a second name: no byte
// is written, and its times, owner, permissions and attributes are the
// document's because the file is. False where the file system makes no
// links, which the folder then remembers, or where the file may have no
// more names: the caller copies instead.
bool link_into_place(const DocumentFile& document, const struct stat& status, const fs::path& temporary,
                     const fs::path& backup) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
  const int source = static_cast<int>(document.handle());
  const fs::path shown = folder.path() / temporary;
  // A set-id or sticky bit never comes along onto a backup (copy_metadata);
  // a second name would keep it.
  if (backups_by_copy() || !folder.takes_links() || (status.st_mode & 07000) != 0) return false;
  // Its bytes are on disk before any name of them counts as the backup.
  if (::fsync(source) != 0) fail_errno(ErrorKind::write_file, document.path(), errno);
  // Already the backup (a run cut short after its link): a rename between
  // two names of one file would change nothing.
  if (still_named(directory, backup, status)) {
    folder.flush();
    return true;
  }
  if (!link_document(document, temporary)) {
    const int error = errno;
    if (error == EMLINK || !folder.takes_links()) return false;
    if (error == ENOENT) fail(ErrorKind::document_changed, document.path());
    fail_errno(ErrorKind::create_file, shown, error);
  }
  struct stat made {};
  if (::fstatat(directory, temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
    fail(ErrorKind::temporary_replaced, shown);
  // Only the name this call made: one put there meanwhile is someone else's.
  const auto remove_made = [&] {
    struct stat now {};
    if (::fstatat(directory, temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, made)) {
      ::unlinkat(directory, temporary.c_str(), 0);
    }
  };
  try {
    // Linked by name, it may be a file someone put at the document's name.
    if (!same_file(made, status)) fail(ErrorKind::document_changed, document.path());
    before_rename(shown);
    // The document's file stays open (locked): its number cannot be given
    // to a file put at the temporary name.
    if (!still_named(directory, temporary, status)) fail(ErrorKind::temporary_replaced, shown);
    if (::renameat(directory, temporary.c_str(), directory, backup.c_str()) != 0) {
      fail_errno(ErrorKind::rename_file, folder.path() / backup, errno);
    }
    // Where the backup's name became the document's meanwhile, the rename
    // left both names.
    remove_made();
  } catch (...) {
    remove_made();
    throw;
  }
  folder.flush();
  return true;
}

}  // namespace

namespace platform {

std::intptr_t open_folder(const fs::path& path) {
  const fs::path opened = path.empty() ? fs::path(".") : path;
  const int handle = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) fail_errno(ErrorKind::open_directory, path, errno);
  return handle;
}

std::intptr_t open_folder_below(const Folder& root, const fs::path& relative) {
  Descriptor handle(::fcntl(folder_fd(root), F_DUPFD_CLOEXEC, 0));
  if (handle.get() < 0) fail_errno(ErrorKind::open_directory, root.path(), errno);
  fs::path reached = root.path();
  for (const fs::path& component : relative) {
    reached /= component;
    // A name that climbs out is no folder below the root.
    if (component == ".." || component == "." || component.empty()) fail(ErrorKind::folder_is_link, reached);
    Descriptor next(::openat(handle.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int error = errno;
    if (next.get() < 0) {
      if (error == ELOOP || error == ENOTDIR) fail(ErrorKind::folder_is_link, reached);
      fail_errno(ErrorKind::open_directory, reached, error);
    }
    handle = std::move(next);
  }
  return handle.release();
}

bool flush_folder(std::intptr_t handle) noexcept { return ::fsync(static_cast<int>(handle)) == 0 || errno == EINVAL; }

void close_folder(std::intptr_t handle) noexcept {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace platform

OpenFile open_for_reading(const Folder& folder, const fs::path& name) {
  return as_stream(open_regular(folder_fd(folder), name, folder.path() / name), "rb", folder.path() / name);
}

FileIdentity file_identity(std::FILE* file) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0) return {};
  return identity_of(status);
}

OpenFile open_for_reading(const fs::path& path) { return as_stream(open_regular(AT_FDCWD, path, path), "rb", path); }

OpenFile create_exclusively(const Folder& folder, const fs::path& name, FileIdentity& identity) {
  const fs::path shown = folder.path() / name;
  Descriptor fd(::openat(folder_fd(folder), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
  if (fd.get() < 0) fail_errno(ErrorKind::create_file, shown, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail_errno(ErrorKind::create_file, shown, errno);
  identity = identity_of(status);
  std::FILE* file = ::fdopen(fd.get(), "wb");
  if (file == nullptr) {
    const int error = errno;
    remove_if_written(folder, name, identity);
    fail_errno(ErrorKind::create_file, shown, error);
  }
  fd.release();
  return OpenFile(file);
}

void remove_quietly(const Folder& folder, const fs::path& name) noexcept {
  ::unlinkat(folder_fd(folder), name.c_str(), 0);
}

void remove_quietly(const fs::path& path) noexcept { ::unlink(path.c_str()); }

void remove_leftover(const DocumentFile& document, const fs::path& temporary) noexcept {
  remove_quietly(document.folder(), temporary);
}

void remove_if_written(const Folder& folder, const fs::path& name, const FileIdentity& written) noexcept {
  struct stat status {};
  if (::fstatat(folder_fd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
      identity_of(status).same_file(written)) {
    ::unlinkat(folder_fd(folder), name.c_str(), 0);
  }
}

bool exists_in(const Folder& folder, const fs::path& name) {
  struct stat status {};
  return ::fstatat(folder_fd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

DocumentFile::DocumentFile(const Folder& folder, fs::path name) : folder_(folder), name_(std::move(name)) {
  const fs::path shown = path();
  Descriptor fd(open_regular(folder_fd(folder), name_, shown));
  struct stat status {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &status) != 0) {
    if (errno == EWOULDBLOCK) fail(ErrorKind::document_busy, shown);
    fail_errno(ErrorKind::lock_file, shown, errno);
  }
  identity_ = identity_of(status);
  handle_ = fd.release();
}

DocumentFile::~DocumentFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void DocumentFile::release_before_replacing() const {}

fs::path system_path(const fs::path& path) { return path; }

std::vector<FolderEntry> list_folder(const Folder& folder) {
  std::vector<FolderEntry> entries;
  // A listing of its own: the folder's descriptor keeps its position.
  const int fd = ::openat(folder_fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return entries;
  }
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The listing's own file types, where the file system gives them, spare
    // a stat per entry.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(status.st_mode)   ? DT_LNK
               : S_ISREG(status.st_mode) ? DT_REG
               : S_ISDIR(status.st_mode) ? DT_DIR
                                         : DT_FIFO;
      }
    }
    const EntryKind kind = type == DT_LNK   ? EntryKind::link
                           : type == DT_REG ? EntryKind::file
                           : type == DT_DIR ? EntryKind::folder
                                            : EntryKind::other;
    entries.push_back({fs::path(std::string(name)), kind});
  }
  ::closedir(listing);
  return entries;
}

OpenFile DocumentFile::reopen_for_reading() const {
  // A descriptor of its own, so that no reader moves another's position;
  // elsewhere a duplicate, which the package reader never moves (it reads
  // at offsets).
#ifdef __linux__
  const fs::path proc = "/proc/self/fd/" + std::to_string(handle_);
  int fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
#else
  int fd = -1;
#endif
  if (fd < 0) {
    fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail_errno(ErrorKind::open_file, path(), errno);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !identity_of(status).same_file(identity_)) {
    ::close(fd);
    fail(ErrorKind::document_changed, path());
  }
  return as_stream(fd, "rb", path());
}

void ensure_replaceable(const DocumentFile& document) {
  struct stat status {};
  if (::fstatat(folder_fd(document.folder()), document.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_errno(ErrorKind::replace_file, document.path(), errno);
  }
  if (!S_ISREG(status.st_mode)) fail(ErrorKind::document_changed, document.path());
  if ((status.st_mode & S_IWUSR) == 0 ||
      ::faccessat(folder_fd(document.folder()), document.name().c_str(), W_OK, 0) != 0) {
    fail_errno(ErrorKind::replace_file, document.path(), EACCES);
  }
}

void ensure_unchanged(const DocumentFile& document) {
  struct stat status {};
  if (::fstatat(folder_fd(document.folder()), document.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_errno(ErrorKind::replace_file, document.path(), errno);
  }
  if (!(identity_of(status) == document.identity())) fail(ErrorKind::document_changed, document.path());
}

void ensure_backups_trusted(const DocumentFile& document, const fs::path& backup, const fs::path& original) {
  for (const fs::path& name : {backup, original}) {
    if (name.empty()) continue;
    struct stat status {};
    open_trusted_backup(document, name, status);
  }
}

bool remove_backup(const DocumentFile& document, const fs::path& backup) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
  struct stat status {};
  const Descriptor checked = open_trusted_backup(document, backup, status);
  if (checked.get() < 0) return false;
  // Still open and still under its name: the file checked is the one
  // removed.
  if (!still_named(directory, backup, status)) fail(ErrorKind::backup_not_regular, folder.path() / backup);
  if (::unlinkat(directory, backup.c_str(), 0) != 0) fail_errno(ErrorKind::remove_file, folder.path() / backup, errno);
  folder.flush();
  return true;
}

void back_up(const DocumentFile& document, const fs::path& backup, const fs::path& original, const fs::path& temporary,
             std::stop_token stop) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
  const int source = static_cast<int>(document.handle());
  struct stat status {};
  if (::fstat(source, &status) != 0) fail_errno(ErrorKind::read_file, document.path(), errno);
  // A promotion cut short where renames cannot refuse to replace (the
  // backup linked as the first original, not yet unlinked) is finished.
  struct stat named_backup {};
  struct stat named_original {};
  if (::fstatat(directory, backup.c_str(), &named_backup, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstatat(directory, original.c_str(), &named_original, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named_backup.st_mode) && named_backup.st_dev == named_original.st_dev &&
      named_backup.st_ino == named_original.st_ino && named_backup.st_nlink == 2) {
    ::unlinkat(directory, backup.c_str(), 0);
  }
  struct stat original_status {};
  const Descriptor kept = open_trusted_backup(document, original, original_status);
  struct stat backup_status {};
  const Descriptor older = open_trusted_backup(document, backup, backup_status);
  // The first original survives: an older backup that differs from what is
  // backed up now is kept under the name no run replaces.
  if (older.get() >= 0 && kept.get() < 0 && !same_file(backup_status, status) &&
      !same_content(source, older.get(), static_cast<std::uint64_t>(status.st_size))) {
    if (!still_named(directory, backup, backup_status)) fail(ErrorKind::backup_not_regular, folder.path() / backup);
    if (!rename_without_replacing(directory, backup, original) && errno != EEXIST) {
      fail_errno(ErrorKind::rename_file, folder.path() / original, errno);
    }
    folder.flush();
  }
  if (stop.stop_requested()) throw Cancelled();
  // A first original that is the document's own file keeps it: a second
  // backup name of it would make both untrusted once the document is
  // replaced.
  if (!(kept.get() >= 0 && same_file(original_status, status)) &&
      link_into_place(document, status, temporary, backup)) {
    return;
  }
  copy_into_place(folder, source, document.path(), source, temporary, backup, stop);
}

std::optional<std::uint64_t> stage_backup(const DocumentFile& document, const fs::path& backup,
                                          const fs::path& original) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
  const int source = static_cast<int>(document.handle());
  struct stat status {};
  // A file with another name already (what a crashed run left under the
  // temporary name) is backed up at its turn, which clears that name first.
  if (::fstat(source, &status) != 0 || backups_by_copy() || !folder.takes_links() || (status.st_mode & 07000) != 0 ||
      status.st_nlink != 1) {
    return std::nullopt;
  }
  // An existing backup stays as it is until the document's turn: a run
  // stopped before then leaves the document and its backups untouched.
  if (exists_in(folder, backup) || exists_in(folder, original)) return std::nullopt;
    // Its bytes start for the disk now; the turn waits for them
    // (finish_staged_backup), so that this thread never does.
#ifdef __linux__
  ::sync_file_range(source, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (!link_document(document, backup)) return std::nullopt;
  const std::uint64_t ticket = folder.staged_backup();
  // Linked by name, it may be a file someone put at the document's name:
  // that second name of it goes again.
  if (!still_named(directory, backup, status)) {
    struct stat made {};
    if (::fstatat(directory, backup.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(made.st_mode) &&
        made.st_nlink > 1) {
      ::unlinkat(directory, backup.c_str(), 0);
    }
    return std::nullopt;
  }
  return ticket;
}

bool finish_staged_backup(const DocumentFile& document, const fs::path& backup, std::uint64_t ticket, bool on_disk) {
  const Folder& folder = document.folder();
  struct stat status {};
  if (::fstat(static_cast<int>(document.handle()), &status) != 0)
    fail_errno(ErrorKind::read_file, document.path(), errno);
  if (!still_named(folder_fd(folder), backup, status)) return false;
  if (on_disk) return true;
  // Its bytes on disk before the name that makes them the backup is, or
  // before the document is replaced where an earlier flush put the name on
  // disk already; its new link count goes with the folder's flush.
  if (::fdatasync(static_cast<int>(document.handle())) != 0) fail_errno(ErrorKind::write_file, document.path(), errno);
  folder.flush_staged_backups_through(ticket);
  return true;
}

FlushAhead::FlushAhead(const DocumentFile& document, const WrittenFile& package, std::optional<std::uint64_t> staged)
    : folder_(document.folder()), staged_(staged) {
  package_ = package.file ? ::fcntl(::fileno(package.file.get()), F_DUPFD_CLOEXEC, 0) : -1;
  // The document opened anew, not duplicated: a duplicate would share its
  // lock and hold it after the run let go of it. Elsewhere the turn flushes.
#ifdef __linux__
  if (!staged_) return;
  const fs::path proc = "/proc/self/fd/" + std::to_string(document.handle());
  const int fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0 && identity_of(status).same_file(document.identity())) {
    document_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
#endif
}

FlushAhead::~FlushAhead() {
  if (package_ >= 0) ::close(static_cast<int>(package_));
  if (document_ >= 0) ::close(static_cast<int>(document_));
}

bool FlushAhead::operator()() const {
  if (package_ < 0 || ::fsync(static_cast<int>(package_)) != 0) return false;
  if (!staged_) return true;
  if (document_ < 0 || ::fdatasync(static_cast<int>(document_)) != 0) return false;
  try {
    // Unless a flush of the folder that started once the backup was linked
    // succeeded meanwhile (the other writer's, for a later document): that
    // one put its name on disk.
    folder_.flush_staged_backups_through(*staged_);
  } catch (const EngineError&) {
    return false;
  }
  return true;
}

namespace {

// Copies the document's owner, permissions and attributes to the open
// written file; returns when the document's last changed.
ReadyStamp copy_document_metadata(const DocumentFile& document, int package, const struct stat& package_status,
                                  const fs::path& shown) {
  const int source = static_cast<int>(document.handle());
  struct stat source_status {};
  if (::fstat(source, &source_status) != 0) fail_errno(ErrorKind::read_file, document.path(), errno);
  copy_metadata(source, source_status, package, package_status, document.path(), shown);
  return ReadyStamp{changed_ns(source_status)};
}

// The status of the open written file, which must still be the one
// created.
struct stat written_status(const WrittenFile& written, const fs::path& shown) {
  struct stat status {};
  if (!written.file || ::fstat(::fileno(written.file.get()), &status) != 0 || !S_ISREG(status.st_mode) ||
      !identity_of(status).same_file(written.identity)) {
    fail(ErrorKind::temporary_replaced, shown);
  }
  return status;
}

}  // namespace

ReadyStamp make_ready(const DocumentFile& document, const fs::path& temporary, const WrittenFile& written) {
  const Folder& folder = document.folder();
  const fs::path shown = folder.path() / temporary;
  const struct stat status = written_status(written, shown);
  const int package = ::fileno(written.file.get());
  const ReadyStamp ready = copy_document_metadata(document, package, status, shown);
  // Only started: move_into_place waits for it. By then the disk has
  // mostly done it, and the flushes of the files and the folder made in
  // between have committed its blocks, so that waiting costs little. Where
  // the file system cannot, the wait does it all.
#ifdef __linux__
  ::sync_file_range(package, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  // All of it now; move_into_place's flush, nearly free then, reports a
  // failure.
  [[maybe_unused]] const int flushed = ::fsync(package);
#endif
  return ready;
}

void move_into_place(const DocumentFile& document, const fs::path& temporary, WrittenFile& written,
                     const ReadyStamp& ready) {
  const Folder& folder = document.folder();
  const int directory = folder_fd(folder);
  const fs::path shown = folder.path() / temporary;
  const struct stat status = written_status(written, shown);
  const int package = ::fileno(written.file.get());
  struct stat document_status {};
  if (::fstat(static_cast<int>(document.handle()), &document_status) != 0) {
    fail_errno(ErrorKind::read_file, document.path(), errno);
  }
  bool on_disk = ready.on_disk;
  if (changed_ns(document_status) != ready.document_changed_ns) {
    copy_document_metadata(document, package, status, shown);
    on_disk = false;
  }
  if (!on_disk && ::fsync(package) != 0) fail_errno(ErrorKind::write_file, shown, errno);
  before_rename(shown);
  // Still open, the written file cannot be freed and its number given to
  // another that someone puts at its name.
  if (!still_named(directory, temporary, status)) fail(ErrorKind::temporary_replaced, shown);
  if (::renameat(directory, temporary.c_str(), directory, document.name().c_str()) != 0) {
    fail_errno(ErrorKind::replace_file, document.path(), errno);
  }
  written.file.reset();
  folder.flush_after_replacing();
}

void restore_from(const DocumentFile& document, const fs::path& backup, const fs::path& temporary,
                  std::stop_token stop) {
  const Folder& folder = document.folder();
  const int current = static_cast<int>(document.handle());
  struct stat status {};
  const Descriptor source = open_trusted_backup(document, backup, status);
  if (source.get() < 0) fail_errno(ErrorKind::open_file, folder.path() / backup, ENOENT);
  copy_into_place(folder, source.get(), folder.path() / backup, current, temporary, document.name(), stop);
}

std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t length) {
  for (;;) {
    const ssize_t got = ::pread(::fileno(file), data, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_all_at(std::FILE* file, std::uint64_t offset, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::pwrite(::fileno(file), data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    offset += static_cast<std::uint64_t>(put);
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint64_t size_of(std::FILE* file) {
  struct stat status {};
  return ::fstat(::fileno(file), &status) == 0 && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool sync_to_disk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

}  // namespace dorvanel
