#include "base/file_system.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/error.hpp"

namespace dorvanel {
namespace {

[[noreturn]] void fail_code(ErrorKind kind, const std::filesystem::path& path, DWORD error) {
  fail(kind, path, system_error(static_cast<int>(error)));
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

void flush(const std::filesystem::path& path) {
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_file, path, GetLastError());
  if (!FlushFileBuffers(file.get())) fail_code(ErrorKind::write_file, path, GetLastError());
}

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                             LPVOID data) {
  const auto* stop = static_cast<const std::stop_token*>(data);
  return stop->stop_requested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace

void copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::filesystem::path& temporary, std::stop_token stop) {
  // CopyFileExW keeps the content, the times and the attributes; the
  // temporary name must be new.
  if (!CopyFileExW(from.c_str(), temporary.c_str(), copy_progress, &stop, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      fail_code(ErrorKind::create_file, temporary, error);
    DeleteFileW(temporary.c_str());
    if (error == ERROR_REQUEST_ABORTED) throw Cancelled();
    fail_code(ErrorKind::copy_file, to, error);
  }
  try {
    // A read-only document gives a read-only backup, which could not be
    // flushed or replaced next time; the attribute is set after the rename.
    const DWORD attributes = GetFileAttributesW(temporary.c_str());
    SetFileAttributesW(temporary.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    flush(temporary);
    const DWORD old_backup = GetFileAttributesW(to.c_str());
    if (old_backup != INVALID_FILE_ATTRIBUTES && (old_backup & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(to.c_str(), old_backup & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail_code(ErrorKind::rename_file, to, GetLastError());
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(to.c_str(), attributes);
  } catch (...) {
    DeleteFileW(temporary.c_str());
    throw;
  }
}

void ensure_replaceable(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_code(ErrorKind::replace_file, path, GetLastError());
  if (attributes & FILE_ATTRIBUTE_READONLY) fail_code(ErrorKind::replace_file, path, ERROR_ACCESS_DENIED);
  // Open for writing to learn whether another program holds the document.
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::replace_file, path, GetLastError());
}

// The new file inherits the folder's access rules, as the document did; only
// the attributes are carried over.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_code(ErrorKind::read_file, from, GetLastError());
  SetFileAttributesW(to.c_str(), attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  if (!MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail_code(ErrorKind::replace_file, target, GetLastError());
  }
}

void remove_quietly(const std::filesystem::path& path) noexcept { DeleteFileW(path.c_str()); }

namespace {

FileIdentity identity_of(HANDLE file, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail_code(ErrorKind::read_file, path, GetLastError());
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified_ns = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) *
      100);
  return identity;
}

HANDLE open_shared(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The lock is a byte range far beyond the end of the file: it keeps other
// runs out without stopping anyone from reading the document.
DocumentLock::DocumentLock(const std::filesystem::path& document) {
  const HANDLE file = open_shared(document);
  if (file == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_file, document, GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
  OVERLAPPED far_range{};
  far_range.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_range)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION) fail(ErrorKind::document_busy, document);
    fail_code(ErrorKind::lock_file, document, error);
  }
  try {
    identity_ = identity_of(file, document);
  } catch (...) {
    CloseHandle(file);
    throw;
  }
}

DocumentLock::~DocumentLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void ensure_unchanged(const std::filesystem::path& path, const FileIdentity& before) {
  const Handle file(open_shared(path));
  if (file.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::replace_file, path, GetLastError());
  if (!(identity_of(file.get(), path) == before)) fail(ErrorKind::document_changed, path);
}

}  // namespace dorvanel
