#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

// What went wrong, as data. The engine never words an error: the front ends
// turn an Error into the sentence the user reads, and the system's or
// libzip's own description comes from the error code when it is shown.
namespace dorvanel {

enum class ErrorKind {
  // A file operation on `path` failed with `code`.
  open_file,
  read_file,
  write_file,
  create_file,
  copy_file,  // copying into `path`
  set_permissions,
  set_times,
  rename_file,  // renaming onto `path`
  remove_file,
  replace_file,
  lock_file,
  open_directory,
  flush_directory,
  set_attributes,  // extended attributes (ACLs among them) that could not be kept
  // What stands at `path` is not what may be worked on.
  document_is_link,    // a symbolic link: left alone, its target never read or written
  folder_is_link,      // a folder on the way became a link (or no folder)
  not_a_regular_file,  // a FIFO, a device, a socket or a folder
  temporary_replaced,  // a file just written was swapped for another before it was put in place
  // A backup beside the document (`path`) that this program cannot have
  // made: it is neither used, replaced nor kept as the first original.
  backup_not_regular,     // a link, a folder or another special file
  backup_several_names,   // a hard link: it has other names too
  backup_foreign_owner,   // owned by someone else than the document's owner
  backup_open_to_others,  // writable by someone the document does not let write
  // The state of a document on `path` stood in the way.
  file_size_changed,  // the file changed size while it was copied
  document_busy,      // another run is rewriting it
  document_in_use,    // another program holds it open and keeps it from being replaced (Windows)
  document_changed,   // another program changed it during the rewrite
  // The file on `path` is no ZIP package at all (`code` is libzip's).
  not_a_package,
  // The file on `path` begins as a package but cannot be read as one.
  package_damaged,
  // The package's records contradict its size (entries overlap, or claim
  // more data than the file holds).
  package_inconsistent,
  // The package on `path` and its `entry`.
  read_entry,
  entry_too_large,  // larger than `limit` bytes
  entry_missing,
  copy_entry,
  add_entry,
  entry_not_utf8,
  // A style length in `detail` that would not be a finite number.
  length_out_of_range,
  // A failure the program has no name for; `detail` is its own description.
  unexpected,
};

struct Error {
  ErrorKind kind = ErrorKind::unexpected;
  std::filesystem::path path;
  std::string entry;
  std::error_code code;
  std::uint64_t limit = 0;
  std::string detail;

  bool operator==(const Error&) const = default;
};

// Carries an Error out of the engine's depths to the place that reports it.
class EngineError : public std::exception {
 public:
  explicit EngineError(Error error) : error_(std::move(error)) {}
  const Error& error() const noexcept { return error_; }
  // A technical name of the kind, for diagnostics; never shown to users.
  const char* what() const noexcept override;

 private:
  Error error_;
};

// Work abandoned on request at a safe point: not a failure.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

[[noreturn]] void fail(ErrorKind kind, const std::filesystem::path& path, std::error_code code = {});
[[noreturn]] void fail_entry(ErrorKind kind, const std::filesystem::path& path, std::string entry,
                             std::error_code code = {});

// A code the system reported: errno on POSIX, a GetLastError() value on
// Windows, described in the system's own words (as UTF-8 on Windows too).
std::error_code system_error(int code);

// The calling thread's last system error (errno, or GetLastError on Windows).
std::error_code last_system_error();

// The error behind an exception that is not an EngineError.
Error error_from(const std::exception& error, const std::filesystem::path& path = {});

}  // namespace dorvanel
