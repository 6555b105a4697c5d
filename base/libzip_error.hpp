#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/error.hpp"

// libzip's errors as Error values: libzip's own code with the system's or
// zlib's code that came with it, both kept whole.
namespace dorvanel {

// An error as libzip reports it.
struct LibzipCode {
  std::error_code code{};   // in libzip_category()
  std::error_code cause{};  // the system's (errno) or zlib's; none when libzip gave none
};
LibzipCode libzip_code(const zip_error_t* error);

// The Error of a failed libzip call on the package at `path`.
Error libzip_failure(ErrorKind kind, const std::filesystem::path& path, std::string entry, const zip_error_t* error);
[[noreturn]] void fail_libzip(ErrorKind kind, const std::filesystem::path& path, const zip_error_t* error);
[[noreturn]] void fail_libzip(ErrorKind kind, const std::filesystem::path& path, std::string entry,
                              const zip_error_t* error);

// A zip_error_t of our own, released when it goes.
struct OwnedZipError {
  OwnedZipError() { zip_error_init(&value); }
  ~OwnedZipError() { zip_error_fini(&value); }
  OwnedZipError(const OwnedZipError&) = delete;
  OwnedZipError& operator=(const OwnedZipError&) = delete;
  zip_error_t value;
};

}  // namespace dorvanel
