#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

// The few file operations whose safety depends on the platform: durable
// copies, flushing, permission checks and atomic replacement. One POSIX and
// one Windows implementation. Failures throw EngineError.
namespace dorvanel {

// Makes `to` an exact copy of `from`: content, modification and access times,
// permission bits. The copy is written under `temporary`, which must not
// exist (it is created exclusively, never followed), flushed, then renamed
// over `to`, so `to` is never seen partial. On failure `temporary` is
// removed; when `stop` is requested the copy ends there and throws Cancelled.
void copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::filesystem::path& temporary, std::stop_token stop = {});

// Fails unless `path` may be replaced: its owner-write bit is set (whoever
// runs the program, root included), the process may write it, and on Windows
// it is not marked read-only. The error code is the platform's own
// permission error.
void ensure_replaceable(const std::filesystem::path& path);

// Gives `to` the permission bits of `from`, and its owner and group where
// the process may set them.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `replacement` over `target` in one atomic step and flushes the
// directory, so after a crash `target` is either the old or the new file.
void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target);

// Removes a file (a link itself, never its target) if it exists; never throws.
void remove_quietly(const std::filesystem::path& path) noexcept;

// What tells one state of a file from another: the file itself, its size
// and its modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Held while a document is rewritten, so that two runs (two windows, two
// commands) never work on the same document at once; the document's
// temporary files belong to whoever holds it. Fails with document_busy when
// another run holds it.
class DocumentLock {
 public:
  explicit DocumentLock(const std::filesystem::path& document);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // The document as it was when the lock was taken.
  const FileIdentity& identity() const { return identity_; }

 private:
  std::intptr_t handle_ = -1;
  FileIdentity identity_;
};

// Fails with document_changed unless `path` is still the file `before`
// describes: a document saved by another program meanwhile must not be
// replaced by the rewrite of its older content.
void ensure_unchanged(const std::filesystem::path& path, const FileIdentity& before);

}  // namespace dorvanel
