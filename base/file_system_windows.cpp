#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "base/file_system.hpp"

#include <windows.h>

#include <string>

#include "base/utf8.hpp"

namespace dorvanel {
namespace {

std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  const std::string message = path_to_utf8(std::filesystem::path(std::wstring(text, length)));
  LocalFree(text);
  return std::string(trim_unicode_space(message));
}

[[noreturn]] void fail(const std::string& action, const std::filesystem::path& path, const std::string& reason) {
  throw FileError(action + " " + path_to_utf8(path) + ": " + reason);
}

[[noreturn]] void fail(const std::string& action, const std::filesystem::path& path, DWORD error) {
  fail(action, path, system_message(error));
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
  if (file.get() == INVALID_HANDLE_VALUE) fail("无法打开", path, GetLastError());
  if (!FlushFileBuffers(file.get())) fail("无法写入", path, GetLastError());
}

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                             LPVOID data) {
  const auto* cancelled = static_cast<const CancelCheck*>(data);
  return (*cancelled && (*cancelled)()) ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace

void copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const CancelCheck& cancelled) {
  std::filesystem::path temporary = to;
  temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  // CopyFileExW keeps the content, the times and the attributes.
  if (!CopyFileExW(from.c_str(), temporary.c_str(), copy_progress, const_cast<CancelCheck*>(&cancelled), nullptr, 0)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    if (error == ERROR_REQUEST_ABORTED) throw FileError("已取消复制 " + path_to_utf8(from));
    fail("无法复制到", to, error);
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
      fail("无法重命名为", to, GetLastError());
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(to.c_str(), attributes);
  } catch (...) {
    DeleteFileW(temporary.c_str());
    throw;
  }
}

void ensure_replaceable(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail("无法替换", path, GetLastError());
  if (attributes & FILE_ATTRIBUTE_READONLY) fail("无法替换", path, std::string("Permission denied"));
  // Open for writing to learn whether another program holds the document.
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) fail("无法替换", path, std::string("Permission denied"));
    fail("无法替换", path, error);
  }
}

// The new file inherits the folder's access rules, as the document did; only
// the attributes are carried over.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail("无法读取", from, GetLastError());
  SetFileAttributesW(to.c_str(), attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  if (!MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("无法替换", target, GetLastError());
  }
}

void remove_quietly(const std::filesystem::path& path) noexcept { DeleteFileW(path.c_str()); }

namespace {

FileIdentity identity_of(HANDLE file, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail("无法读取", path, GetLastError());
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
  if (file == INVALID_HANDLE_VALUE) fail("无法打开", document, GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
  OVERLAPPED far_range{};
  far_range.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_range)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION) throw FileError(path_to_utf8(document) + " 正在被另一个调整进程处理");
    fail("无法锁定", document, error);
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
  if (file.get() == INVALID_HANDLE_VALUE) fail("无法替换", path, GetLastError());
  if (!(identity_of(file.get(), path) == before)) {
    throw FileError(path_to_utf8(path) + " 在处理期间被其他程序修改，未替换；修改后的内容保持不变");
  }
}

}  // namespace dorvanel
