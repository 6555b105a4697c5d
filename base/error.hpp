#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// What went wrong, as data. The engine never words an error: the front ends
// turn an Error into the sentence the user reads, and the system's or
// libzip's own description comes from the error code when it is shown.
namespace dorvanel {

// Every kind of failure, once: the enum and the kinds' technical names are
// made from this table, so neither can miss one. The front ends word each
// kind in texts::describe, a switch without default (-Wswitch checks it).
#define DORVANEL_ERROR_KINDS(X)                                                                       \
  /* A file operation on `path` failed with `code`. */                                                \
  X(open_file)                                                                                        \
  X(read_file)                                                                                        \
  X(write_file)                                                                                       \
  X(create_file)                                                                                      \
  X(copy_file) /* copying into `path` */                                                              \
  X(set_permissions)                                                                                  \
  X(set_times)                                                                                        \
  X(rename_file) /* renaming onto `path` */                                                           \
  X(remove_file)                                                                                      \
  X(replace_file)                                                                                     \
  X(lock_file)                                                                                        \
  X(open_directory)                                                                                   \
  X(flush_directory)                                                                                  \
  X(set_attributes) /* extended attributes (ACLs among them) that could not be kept */                \
  /* What stands at `path` is not what may be worked on. */                                           \
  X(document_is_link)   /* a symbolic link: left alone, its target never read or written */           \
  X(folder_is_link)     /* a folder on the way became a link (or no folder) */                        \
  X(not_a_regular_file) /* a FIFO, a device, a socket or a folder */                                  \
  X(temporary_replaced) /* a file just written was swapped for another before it was put in place */  \
  /* A backup beside the document (`path`) that this program cannot have */                           \
  /* made: it is neither used, replaced nor kept as the first original. */                            \
  X(backup_not_regular)    /* a link, a folder or another special file */                             \
  X(backup_several_names)  /* a hard link: it has other names too */                                  \
  X(backup_foreign_owner)  /* owned by someone else than the document's owner */                      \
  X(backup_open_to_others) /* writable by someone the document does not let write */                  \
  /* The state of a document on `path` stood in the way. */                                           \
  X(file_size_changed) /* the file changed size while it was copied */                                \
  X(document_busy)     /* another run is rewriting it */                                              \
  X(document_in_use)   /* another program holds it open and keeps it from being replaced (Windows) */ \
  X(document_changed)  /* another program changed it during the rewrite */                            \
  /* The file on `path` is no ZIP package at all (`code` is libzip's). */                             \
  X(not_a_package)                                                                                    \
  /* The file on `path` begins as a package but cannot be read as one. */                             \
  X(package_damaged)                                                                                  \
  /* The package's records contradict its size (entries overlap, or claim */                          \
  /* more data than the file holds). */                                                               \
  X(package_inconsistent)                                                                             \
  /* The package on `path` and its `entry`. */                                                        \
  X(read_entry)                                                                                       \
  X(entry_too_large) /* larger than `limit` bytes */                                                  \
  X(entry_missing)                                                                                    \
  X(copy_entry)                                                                                       \
  X(add_entry)                                                                                        \
  X(entry_not_utf8)                                                                                   \
  /* A style length in `detail`, in the part `entry` of the package on */                             \
  /* `path`, that would not be a finite number. */                                                    \
  X(length_out_of_range)                                                                              \
  /* A failure the program has no name for; `detail` is its own description. */                       \
  X(unexpected)

enum class ErrorKind {
#define DORVANEL_ERROR_KIND(name) name,
  DORVANEL_ERROR_KINDS(DORVANEL_ERROR_KIND)
#undef DORVANEL_ERROR_KIND
};

struct Error {
  // Every member has its own initializer: built with designated
  // initializers, an Error names only what it has.
  ErrorKind kind = ErrorKind::unexpected;
  std::filesystem::path path{};
  std::string entry{};
  std::error_code code{};
  // What lay under `code`, where its category keeps one: the system's or
  // zlib's code that came with libzip's.
  std::error_code cause{};
  std::uint64_t limit = 0;
  std::string detail{};

  // The code's own description (the system's, or libzip's with its cause:
  // "Read error: Permission denied"), for the front ends to show.
  std::string code_message() const;

  bool operator==(const Error&) const = default;
};

// A category whose codes come with a cause that their description
// includes (libzip's).
class CausedCategory : public std::error_category {
 public:
  virtual std::string message(int value, const std::error_code& cause) const = 0;
  std::string message(int value) const override { return message(value, {}); }
};

// Carries an Error out of the engine's depths to the place that reports it.
class EngineError : public std::exception {
 public:
  explicit EngineError(Error error) : error_(std::move(error)) {}
  const Error& error() const noexcept { return error_; }
  Error& error() noexcept { return error_; }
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

// Runs `work`; an EngineError that leaves it without a path or an entry
// gets these: code that sees only a part's text fails without knowing
// where it came from.
template <typename Work>
decltype(auto) in_context(const std::filesystem::path& path, std::string_view entry, Work&& work) {
  try {
    return work();
  } catch (EngineError& error) {
    if (error.error().path.empty()) error.error().path = path;
    if (error.error().entry.empty()) error.error().entry = entry;
    throw;
  }
}

// A code the system reported: errno on POSIX, a GetLastError() value on
// Windows, described in the system's own words (as UTF-8 on Windows too).
std::error_code system_error(int code);

// The calling thread's last system error (errno, or GetLastError on Windows).
std::error_code last_system_error();

// The error behind an exception: an EngineError's own (given `path` when
// it names none), anything else as unexpected with its own what().
Error error_from(const std::exception& error, const std::filesystem::path& path = {});

}  // namespace dorvanel
