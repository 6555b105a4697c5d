#include "base/file_system.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/file_system_platform.hpp"

// Windows has no descriptor-relative calls: files are reached by path, but
// every folder on the way is held open without FILE_SHARE_DELETE, so it
// cannot be renamed or replaced while the run works in it, and reparse
// points (links, junctions) are refused wherever a folder or a document is
// opened.
namespace dorvanel {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_code(ErrorKind kind, const fs::path& path, DWORD error) {
  fail(kind, path, system_error(static_cast<int>(error)));
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

using platform::before_rename;

// A path as Windows' file functions take it beyond 260 characters:
// absolute, with backslashes, behind "\\?\".
std::wstring win(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path.wstring();
  const std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

BY_HANDLE_FILE_INFORMATION information_of(HANDLE file, const fs::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail_code(ErrorKind::read_file, path, GetLastError());
  return info;
}

FileIdentity identity_of(HANDLE file, const fs::path& path) {
  const BY_HANDLE_FILE_INFORMATION info = information_of(file, path);
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified_ns = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) *
      100);
  return identity;
}

// Opens a regular file for reading, never through a reparse point.
HANDLE open_regular(const fs::path& path, DWORD share) {
  Handle file(CreateFileW(win(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_file, path, GetLastError());
  const BY_HANDLE_FILE_INFORMATION info = information_of(file.get(), path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) fail(ErrorKind::document_is_link, path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.get()) != FILE_TYPE_DISK) {
    fail(ErrorKind::not_a_regular_file, path);
  }
  return file.release();
}

OpenFile as_stream(HANDLE file, int flags, const char* mode, const fs::path& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    fail_code(ErrorKind::open_file, path, ERROR_TOO_MANY_OPEN_FILES);
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    _close(fd);
    fail_code(ErrorKind::open_file, path, ERROR_TOO_MANY_OPEN_FILES);
  }
  return OpenFile(stream);
}

void flush(const fs::path& path) {
  const Handle file(CreateFileW(win(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_file, path, GetLastError());
  if (!FlushFileBuffers(file.get())) fail_code(ErrorKind::write_file, path, GetLastError());
}

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                             LPVOID data) {
  const auto* stop = static_cast<const std::stop_token*>(data);
  return stop->stop_requested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Fails unless `path` is still the regular file `written` describes.
void ensure_written(const fs::path& path, const FileIdentity& written) {
  const Handle file(CreateFileW(win(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail(ErrorKind::temporary_replaced, path);
  const BY_HANDLE_FILE_INFORMATION info = information_of(file.get(), path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !identity_of(file.get(), path).same_file(written)) {
    fail(ErrorKind::temporary_replaced, path);
  }
}

// Copies `from` to the new name `temporary` (content, times, attributes),
// flushed; the identity of the copy is returned.
FileIdentity copy_to_new(const fs::path& from, const fs::path& temporary, std::stop_token& stop) {
  // Not every system calls the progress routine for a small file.
  if (stop.stop_requested()) throw Cancelled();
  if (!CopyFileExW(win(from).c_str(), win(temporary).c_str(), copy_progress, &stop, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      fail_code(ErrorKind::create_file, temporary, error);
    DeleteFileW(win(temporary).c_str());
    if (error == ERROR_REQUEST_ABORTED) throw Cancelled();
    fail_code(ErrorKind::copy_file, temporary, error);
  }
  // A read-only source gives a read-only copy, which could not be flushed
  // or replaced; the attribute is given back after the rename.
  const DWORD attributes = GetFileAttributesW(win(temporary).c_str());
  SetFileAttributesW(win(temporary).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  flush(temporary);
  const Handle copy(CreateFileW(win(temporary).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (copy.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::write_file, temporary, GetLastError());
  return identity_of(copy.get(), temporary);
}

// Whether another program holds `path` open without letting it be deleted,
// which is what keeps it from being replaced (Word does). Windows reports
// that as a plain "access denied", like a refusal by the access rules.
bool held_open_elsewhere(const fs::path& path) {
  const HANDLE probe = CreateFileW(win(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void move_over(const fs::path& from, const fs::path& to, ErrorKind kind) {
  const DWORD old = GetFileAttributesW(win(to).c_str());
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(win(to).c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(win(from).c_str(), win(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (kind == ErrorKind::replace_file &&
        (error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && held_open_elsewhere(to)))) {
      if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(win(to).c_str(), old);
      fail(ErrorKind::document_in_use, to);
    }
    fail_code(kind, to, error);
  }
}

bool same_content(const fs::path& a, const fs::path& b) {
  Handle first;
  Handle second;
  try {
    first = Handle(open_regular(a, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    second = Handle(open_regular(b, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  } catch (const EngineError&) {
    return false;
  }
  if (identity_of(first.get(), a).size != identity_of(second.get(), b).size) return false;
  std::vector<char> mine(1 << 20);
  std::vector<char> theirs(1 << 20);
  for (;;) {
    DWORD got_a = 0;
    DWORD got_b = 0;
    if (!ReadFile(first.get(), mine.data(), static_cast<DWORD>(mine.size()), &got_a, nullptr) ||
        !ReadFile(second.get(), theirs.data(), static_cast<DWORD>(theirs.size()), &got_b, nullptr)) {
      return false;
    }
    if (got_a != got_b || std::memcmp(mine.data(), theirs.data(), got_a) != 0) return false;
    if (got_a == 0) return true;
  }
}

// The owner of an open file, as a security identifier; empty where the
// file system keeps none (FAT).
std::vector<unsigned char> owner_of(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<unsigned char> sid;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && IsValidSid(owner)) {
    const auto* bytes = static_cast<const unsigned char*>(owner);
    sid.assign(bytes, bytes + GetLengthSid(owner));
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  return sid;
}

// The user this process runs as.
std::vector<unsigned char> process_user() {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(user);
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// True when the open file `file` is the open document, still under the
// document's name.
bool is_named_document(HANDLE file, const DocumentFile& document, const fs::path& shown) {
  const HANDLE current = reinterpret_cast<HANDLE>(document.handle());
  if (current == INVALID_HANDLE_VALUE) return false;
  const FileIdentity identity = identity_of(current, document.path());
  if (!identity_of(file, shown).same_file(identity)) return false;
  const Handle named(CreateFileW(win(document.path()).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (named.get() == INVALID_HANDLE_VALUE) return false;
  const BY_HANDLE_FILE_INFORMATION info = information_of(named.get(), document.path());
  return !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         identity_of(named.get(), document.path()).same_file(identity);
}

// Fails unless the open file `backup` could have been made by this program
// as a backup of the open document: a regular file, no reparse point, one
// name (or two, the other the document's own: a backup made as a link
// whose document was not replaced), owned by the document's owner or by
// this process's user. The folder's inherited access rules decide who may
// write either.
void ensure_trusted(HANDLE backup, const DocumentFile& document, const fs::path& shown) {
  const BY_HANDLE_FILE_INFORMATION info = information_of(backup, shown);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(backup) != FILE_TYPE_DISK) {
    fail(ErrorKind::backup_not_regular, shown);
  }
  if (info.nNumberOfLinks != 1 && !(info.nNumberOfLinks == 2 && is_named_document(backup, document, shown))) {
    fail(ErrorKind::backup_several_names, shown);
  }
  const std::vector<unsigned char> owner = owner_of(backup);
  const std::vector<unsigned char> document_owner = owner_of(reinterpret_cast<HANDLE>(document.handle()));
  if (!owner.empty() && !document_owner.empty() && owner != document_owner && owner != process_user()) {
    fail(ErrorKind::backup_foreign_owner, shown);
  }
}

// The backup `name` beside the document, opened without following a
// reparse point and checked; nothing when there is none.
Handle open_trusted_backup(const DocumentFile& document, const fs::path& name) {
  const fs::path path = document.folder().path() / name;
  Handle file(CreateFileW(win(path).c_str(), GENERIC_READ | READ_CONTROL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Handle();
    fail_code(ErrorKind::open_file, path, error);
  }
  ensure_trusted(file.get(), document, path);
  return file;
}

}  // namespace

namespace platform {

std::intptr_t open_folder(const fs::path& path) {
  const fs::path opened = path.empty() ? fs::path(L".") : path;
  const HANDLE folder = CreateFileW(win(opened).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_directory, path, GetLastError());
  return reinterpret_cast<std::intptr_t>(folder);
}

std::intptr_t open_folder_below(const Folder& root, const fs::path& relative) {
  fs::path reached = root.path();
  std::vector<Handle> held;  // every folder on the way stays open until the last is
  for (const fs::path& component : relative) {
    reached /= component;
    // A name that climbs out is no folder below the root.
    if (component == L".." || component == L"." || component.empty()) fail(ErrorKind::folder_is_link, reached);
    Handle folder(CreateFileW(win(reached).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_directory, reached, GetLastError());
    const BY_HANDLE_FILE_INFORMATION info = information_of(folder.get(), reached);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      fail(ErrorKind::folder_is_link, reached);
    }
    held.emplace_back(folder.release());
  }
  if (!held.empty()) return reinterpret_cast<std::intptr_t>(held.back().release());
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(root.handle()), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    fail_code(ErrorKind::open_directory, reached, GetLastError());
  }
  return reinterpret_cast<std::intptr_t>(copy);
}

void close_folder(std::intptr_t handle) noexcept {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Renames in a folder are written through (MOVEFILE_WRITE_THROUGH).
bool flush_folder(std::intptr_t) noexcept { return true; }

}  // namespace platform

OpenFile open_for_reading(const Folder& folder, const fs::path& name) { return open_for_reading(folder.path() / name); }

FileIdentity file_identity(std::FILE* file) {
  try {
    return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), {});
  } catch (const EngineError&) {
    return {};
  }
}

OpenFile open_for_reading(const fs::path& path) {
  return as_stream(open_regular(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), _O_RDONLY, "rb", path);
}

OpenFile create_exclusively(const Folder& folder, const fs::path& name, FileIdentity& identity) {
  const fs::path path = folder.path() / name;
  // Shared for deletion: the file is renamed into place, or removed, while
  // this handle keeps it (and its number) taken.
  const HANDLE file = CreateFileW(win(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_code(ErrorKind::create_file, path, GetLastError());
  try {
    identity = identity_of(file, path);
  } catch (...) {
    CloseHandle(file);
    throw;
  }
  return as_stream(file, 0, "wb", path);
}

void remove_quietly(const Folder& folder, const fs::path& name) noexcept {
  DeleteFileW(win(folder.path() / name).c_str());
}

void remove_quietly(const fs::path& path) noexcept { DeleteFileW(win(path).c_str()); }

void remove_leftover(const DocumentFile& document, const fs::path& temporary) noexcept {
  const fs::path path = document.folder().path() / temporary;
  try {
    const Handle file(CreateFileW(win(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const HANDLE current = reinterpret_cast<HANDLE>(document.handle());
    if (file.get() != INVALID_HANDLE_VALUE && current != INVALID_HANDLE_VALUE &&
        identity_of(file.get(), path).same_file(identity_of(current, document.path()))) {
      return;
    }
  } catch (const EngineError&) {
  }
  DeleteFileW(win(path).c_str());
}

void remove_if_written(const Folder& folder, const fs::path& name, const FileIdentity& written) noexcept {
  const fs::path path = folder.path() / name;
  bool same = false;
  {
    const Handle file(CreateFileW(win(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.get(), &info)) {
      const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      same = !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.dwVolumeSerialNumber == written.device &&
             index == written.file;
    }
  }
  if (same) DeleteFileW(win(path).c_str());
}

bool exists_in(const Folder& folder, const fs::path& name) {
  return GetFileAttributesW(win(folder.path() / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The lock is a byte range far beyond the end of the file: it keeps other
// runs out without stopping anyone from reading the document.
DocumentFile::DocumentFile(const Folder& folder, fs::path name) : folder_(folder), name_(std::move(name)) {
  const fs::path shown = path();
  Handle file(open_regular(shown, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  OVERLAPPED far_range{};
  far_range.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_range)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) fail(ErrorKind::document_busy, shown);
    fail_code(ErrorKind::lock_file, shown, error);
  }
  identity_ = identity_of(file.get(), shown);
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

DocumentFile::~DocumentFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

fs::path system_path(const fs::path& path) { return fs::path(win(path)); }

std::vector<FolderEntry> list_folder(const Folder& open_folder) {
  const fs::path& folder = open_folder.path();
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((win(folder) + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    // A reparse point (a link or a junction) is listed as a link, to be
    // refused when it is worked on.
    const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::link
                           : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::folder
                                                                       : EntryKind::file;
    entries.push_back({fs::path(name), kind});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

void DocumentFile::release_before_replacing() const {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

OpenFile DocumentFile::reopen_for_reading() const {
  Handle file(open_regular(path(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!identity_of(file.get(), path()).same_file(identity_)) fail(ErrorKind::document_changed, path());
  return as_stream(file.release(), _O_RDONLY, "rb", path());
}

void ensure_replaceable(const DocumentFile& document) {
  const fs::path path = document.path();
  const DWORD attributes = GetFileAttributesW(win(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_code(ErrorKind::replace_file, path, GetLastError());
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    fail_code(ErrorKind::replace_file, path, ERROR_ACCESS_DENIED);
  }
}

void ensure_unchanged(const DocumentFile& document) {
  const fs::path path = document.path();
  const Handle file(open_regular(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!(identity_of(file.get(), path) == document.identity())) fail(ErrorKind::document_changed, path);
}

void ensure_backups_trusted(const DocumentFile& document, const fs::path& backup, const fs::path& original) {
  for (const fs::path& name : {backup, original}) {
    if (!name.empty()) open_trusted_backup(document, name);
  }
}

bool remove_backup(const DocumentFile& document, const fs::path& backup) {
  const fs::path path = document.folder().path() / backup;
  FileIdentity checked;
  {
    const Handle file = open_trusted_backup(document, backup);
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    checked = identity_of(file.get(), path);
  }
  // Still the file checked.
  {
    const Handle file = open_trusted_backup(document, backup);
    if (file.get() == INVALID_HANDLE_VALUE || !identity_of(file.get(), path).same_file(checked)) {
      fail(ErrorKind::backup_not_regular, path);
    }
  }
  const DWORD attributes = GetFileAttributesW(win(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(win(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!DeleteFileW(win(path).c_str())) fail_code(ErrorKind::remove_file, path, GetLastError());
  return true;
}

namespace {

// Makes `backup` the open document's own file under a second name: no byte
// is written, and its times and attributes are the document's because the
// file is. False where the file system makes no links (FAT, exFAT, some
// shares), which the folder then remembers, or where this file cannot take
// one now: the caller copies instead.
bool link_into_place(const DocumentFile& document, const fs::path& backup, const fs::path& temporary) {
  const Folder& folder = document.folder();
  if (backups_by_copy() || !folder.takes_links()) return false;
  const fs::path backup_path = folder.path() / backup;
  const fs::path temporary_path = folder.path() / temporary;
  const FileIdentity identity = identity_of(reinterpret_cast<HANDLE>(document.handle()), document.path());
  // Held open by a program that lets no one rename it (Word): a second name
  // could not be renamed either. The copy is made, and the document refused
  // at its replacement, as ever.
  if (held_open_elsewhere(document.path())) return false;
  // Its bytes are on disk before any name of them counts as the backup.
  try {
    flush(document.path());
  } catch (const EngineError&) {
    return false;
  }
  const auto names_document = [&](const fs::path& path) {
    const Handle named(CreateFileW(win(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return named.get() != INVALID_HANDLE_VALUE && identity_of(named.get(), path).same_file(identity);
  };
  // Already the backup (a run cut short after its link): a rename between
  // two names of one file would change nothing.
  if (names_document(backup_path)) return true;
  // A run cut short after its link left the link, which remove_leftover
  // could not remove while the document is held: it is taken up.
  if (!names_document(temporary_path) &&
      !CreateHardLinkW(win(temporary_path).c_str(), win(document.path()).c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      fail_code(ErrorKind::create_file, temporary_path, ERROR_FILE_EXISTS);
    }
    if (error == ERROR_TOO_MANY_LINKS) return false;
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_NOT_SAME_DEVICE ||
        error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) {
      folder.refuses_links();
      return false;
    }
    if (error == ERROR_FILE_NOT_FOUND) fail(ErrorKind::document_changed, document.path());
    fail_code(ErrorKind::create_file, temporary_path, error);
  }
  FileIdentity made;
  {
    const Handle linked(CreateFileW(win(temporary_path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (linked.get() == INVALID_HANDLE_VALUE) fail(ErrorKind::temporary_replaced, temporary_path);
    made = identity_of(linked.get(), temporary_path);
  }
  try {
    // Linked by name: it may be a file someone put at the document's name.
    if (!made.same_file(identity)) fail(ErrorKind::document_changed, document.path());
    before_rename(temporary_path);
    ensure_written(temporary_path, identity);
    move_over(temporary_path, backup_path, ErrorKind::rename_file);
    // Where the backup's name became the document's meanwhile, the rename
    // may have left both names.
    remove_if_written(folder, temporary, identity);
  } catch (...) {
    // Only the name this call made: one put there meanwhile is someone
    // else's.
    remove_if_written(folder, temporary, made);
    throw;
  }
  return true;
}

}  // namespace

void back_up(const DocumentFile& document, const fs::path& backup, const fs::path& original, const fs::path& temporary,
             std::stop_token stop) {
  const Folder& folder = document.folder();
  const fs::path backup_path = folder.path() / backup;
  const fs::path temporary_path = folder.path() / temporary;
  const FileIdentity identity = identity_of(reinterpret_cast<HANDLE>(document.handle()), document.path());
  const Handle kept = open_trusted_backup(document, original);
  bool older = false;
  {
    const Handle checked = open_trusted_backup(document, backup);
    // A backup that is the document's own file holds what it holds.
    older = checked.get() != INVALID_HANDLE_VALUE && !identity_of(checked.get(), backup_path).same_file(identity);
  }
  if (older && kept.get() == INVALID_HANDLE_VALUE && !same_content(document.path(), backup_path)) {
    if (!MoveFileExW(win(backup_path).c_str(), win(folder.path() / original).c_str(), MOVEFILE_WRITE_THROUGH) &&
        GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
      fail_code(ErrorKind::rename_file, folder.path() / original, GetLastError());
    }
  }
  if (stop.stop_requested()) throw Cancelled();
  // A first original that is the document's own file keeps it: a second
  // backup name of it would make both untrusted once the document is
  // replaced.
  const bool original_is_document =
      kept.get() != INVALID_HANDLE_VALUE && identity_of(kept.get(), folder.path() / original).same_file(identity);
  if (!original_is_document && link_into_place(document, backup, temporary)) return;
  const DWORD attributes = GetFileAttributesW(win(document.path()).c_str());
  const FileIdentity written = copy_to_new(document.path(), temporary_path, stop);
  try {
    before_rename(temporary_path);
    ensure_written(temporary_path, written);
    move_over(temporary_path, backup_path, ErrorKind::rename_file);
  } catch (...) {
    // Only the copy this call made: a file put at its name meanwhile is
    // someone else's.
    remove_if_written(folder, temporary, written);
    throw;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(win(backup_path).c_str(), attributes);
  }
}

namespace {

HANDLE handle_of(const WrittenFile& written, const fs::path& shown) {
  if (!written.file) fail(ErrorKind::temporary_replaced, shown);
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(written.file.get())));
}

// The few attributes copied from the document, on the written file's own
// handle.
void copy_attributes(const DocumentFile& document, HANDLE file) {
  const DWORD attributes = GetFileAttributesW(win(document.path()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return;
  basic.FileAttributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

// The new file inherits the folder's access rules, as the document did; the
// attributes are carried over.
ReadyStamp make_ready(const DocumentFile& document, const fs::path& temporary, const WrittenFile& written) {
  const fs::path temporary_path = document.folder().path() / temporary;
  const HANDLE file = handle_of(written, temporary_path);
  ensure_written(temporary_path, written.identity);
  copy_attributes(document, file);
  if (!FlushFileBuffers(file)) fail_code(ErrorKind::write_file, temporary_path, GetLastError());
  return {};
}

// The few attributes copied are cheap to copy: they are copied again
// rather than watched.
// Windows keeps a document's backup to its turn: a second name of a file
// held open there could not be removed by a run that ends first.
std::optional<std::uint64_t> stage_backup(const DocumentFile&, const fs::path&, const fs::path&) {
  return std::nullopt;
}
bool finish_staged_backup(const DocumentFile&, const fs::path&, std::uint64_t, bool) { return false; }

// The rename writes through (MoveFileEx): the turn's one flush of the
// package is all there is to share.
FlushAhead::FlushAhead(const DocumentFile& document, const WrittenFile&, std::optional<std::uint64_t>)
    : folder_(document.folder()) {}
FlushAhead::~FlushAhead() = default;
bool FlushAhead::operator()() const { return false; }

void move_into_place(const DocumentFile& document, const fs::path& temporary, WrittenFile& written, const ReadyStamp&) {
  const fs::path temporary_path = document.folder().path() / temporary;
  copy_attributes(document, handle_of(written, temporary_path));
  before_rename(temporary_path);
  ensure_written(temporary_path, written.identity);
  document.release_before_replacing();
  move_over(temporary_path, document.path(), ErrorKind::replace_file);
  written.file.reset();
}

void restore_from(const DocumentFile& document, const fs::path& backup, const fs::path& temporary,
                  std::stop_token stop) {
  const fs::path backup_path = document.folder().path() / backup;
  const fs::path temporary_path = document.folder().path() / temporary;
  const Handle checked = open_trusted_backup(document, backup);
  if (checked.get() == INVALID_HANDLE_VALUE) fail_code(ErrorKind::open_file, backup_path, ERROR_FILE_NOT_FOUND);
  const FileIdentity written = copy_to_new(backup_path, temporary_path, stop);
  try {
    before_rename(temporary_path);
    ensure_written(temporary_path, written);
    document.release_before_replacing();
    move_over(temporary_path, document.path(), ErrorKind::replace_file);
  } catch (...) {
    remove_if_written(document.folder(), temporary, written);
    throw;
  }
}

std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t length) {
  const int fd = _fileno(file);
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30)));
}

bool write_all_at(std::FILE* file, std::uint64_t offset, const char* data, std::size_t length) {
  const int fd = _fileno(file);
  while (length > 0) {
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    const int put = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30)));
    if (put <= 0) return false;
    offset += static_cast<std::uint64_t>(put);
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint64_t size_of(std::FILE* file) {
  const __int64 size = _filelengthi64(_fileno(file));
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

bool sync_to_disk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

}  // namespace dorvanel
