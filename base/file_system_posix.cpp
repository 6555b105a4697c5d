#include "base/file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.hpp"

namespace dorvanel {
namespace {

[[noreturn]] void fail_errno(ErrorKind kind, const std::filesystem::path& path, int error) {
  fail(kind, path, system_error(error));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that errors of the close itself are seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void flush_directory_of(const std::filesystem::path& path) {
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno(ErrorKind::open_directory, directory, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) fail_errno(ErrorKind::flush_directory, directory, errno);
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Copies until the end of `from`; returns the number of bytes copied.
std::uint64_t copy_content(int from_fd, int to_fd, const std::filesystem::path& from, const std::filesystem::path& to,
                           std::uint64_t expected, const std::stop_token& stop) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  bool kernel_copy = true;
  std::vector<char> buffer;
  std::uint64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) throw Cancelled();
    ssize_t copied = -1;
    if (kernel_copy) {
      copied = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, kChunk, 0);
      // Across file systems, where unsupported, or where the kernel reports
      // an early end (some file systems do): go on by hand from here.
      if ((copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) ||
          (copied == 0 && total < expected)) {
        kernel_copy = false;
        buffer.resize(std::size_t{1} << 20);
        continue;
      }
      if (copied < 0) fail_errno(ErrorKind::copy_file, to, errno);
    } else {
      const ssize_t got = ::read(from_fd, buffer.data(), buffer.size());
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
    }
    if (copied == 0) return total;
    total += static_cast<std::uint64_t>(copied);
  }
}

}  // namespace

void copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::filesystem::path& temporary, std::stop_token stop) {
  const Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) fail_errno(ErrorKind::open_file, from, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) fail_errno(ErrorKind::read_file, from, errno);

  // Readable by the owner only until the document's own bits are copied.
  Descriptor target(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) fail_errno(ErrorKind::create_file, temporary, errno);
  try {
    const auto expected = static_cast<std::uint64_t>(status.st_size);
    if (copy_content(source.get(), target.get(), from, temporary, expected, stop) != expected) {
      fail(ErrorKind::file_size_changed, from);
    }
    if (::fchmod(target.get(), status.st_mode & 07777) != 0) fail_errno(ErrorKind::set_permissions, temporary, errno);
    // The times last: writing the content would change them again.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(target.get(), times) != 0) fail_errno(ErrorKind::set_times, temporary, errno);
    if (::fsync(target.get()) != 0) fail_errno(ErrorKind::write_file, temporary, errno);
    if (target.close() != 0) fail_errno(ErrorKind::write_file, temporary, errno);
    if (::rename(temporary.c_str(), to.c_str()) != 0) fail_errno(ErrorKind::rename_file, to, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  flush_directory_of(to);
}

void ensure_replaceable(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail_errno(ErrorKind::replace_file, path, errno);
  if ((status.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
    fail_errno(ErrorKind::replace_file, path, EACCES);
  }
}

void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat status {};
  if (::stat(from.c_str(), &status) != 0) fail_errno(ErrorKind::read_file, from, errno);
  // Owner and group first: changing them may clear set-id bits.
  struct stat current {};
  if (::stat(to.c_str(), &current) == 0 && (current.st_uid != status.st_uid || current.st_gid != status.st_gid)) {
    if (::chown(to.c_str(), status.st_uid, status.st_gid) != 0) {
      // Not permitted for others' files: at least keep the group if we can.
      [[maybe_unused]] const int ignored = ::chown(to.c_str(), static_cast<uid_t>(-1), status.st_gid);
    }
  }
  if (::chmod(to.c_str(), status.st_mode & 07777) != 0) fail_errno(ErrorKind::set_permissions, to, errno);
}

void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  if (::rename(replacement.c_str(), target.c_str()) != 0) fail_errno(ErrorKind::replace_file, target, errno);
  flush_directory_of(target);
}

void remove_quietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

DocumentLock::DocumentLock(const std::filesystem::path& document) {
  const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno(ErrorKind::open_file, document, errno);
  handle_ = fd;
  struct stat status {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) fail(ErrorKind::document_busy, document);
    fail_errno(ErrorKind::lock_file, document, error);
  }
  identity_ = identity_of(status);
}

DocumentLock::~DocumentLock() { ::close(static_cast<int>(handle_)); }

void ensure_unchanged(const std::filesystem::path& path, const FileIdentity& before) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail_errno(ErrorKind::replace_file, path, errno);
  if (!(identity_of(status) == before)) fail(ErrorKind::document_changed, path);
}

}  // namespace dorvanel
