/*
 * Turns a libzip error into the program's Error and throws it. The fail functions build the Error
 * through libzip_failure, which has libzip_code split the zip_error_t into libzip's code and its
 * cause. Text is worded only when a category's message is called, from the numbers kept in the
 * codes.
 */
#include "base/libzip_error.hpp"

#include <utility>

#include "base/zip_archive.hpp"

namespace dorvanel {
namespace {

// libzip words its code together with the code under it: "Read error: No
// such file or directory".
class LibzipCategory : public CausedCategory {
 public:
  const char* name() const noexcept override { return "libzip"; }
  using CausedCategory::message;
  std::string message(int value, const std::error_code& cause) const override {
    zip_error_t error;
    zip_error_init(&error);
    // Only the cause's number is passed: libzip tells from value itself whether that is an errno
    // or a zlib code.
    zip_error_set(&error, value, cause.value());
    // Copied into a string first, because the error owns the text and zip_error_fini frees it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
};

// zlib's codes, as libzip passes them on; only libzip's description shows
// them.
class ZlibCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zlib"; }
  std::string message(int value) const override { return "zlib error " + std::to_string(value); }
};

const std::error_category& zlib_category() {
  // One instance for the whole process, since error codes compare their categories by address.
  static const ZlibCategory category;
  return category;
}

}  // namespace

const std::error_category& libzip_category() {
  static const LibzipCategory category;
  return category;
}

LibzipCode libzip_code(const zip_error_t* error) {
  LibzipCode code{.code = std::error_code(zip_error_code_zip(error), libzip_category())};
  const int cause = zip_error_code_system(error);
  switch (zip_error_system_type(error)) {
    case ZIP_ET_SYS: code.cause = std::error_code(cause, std::generic_category()); break;
    case ZIP_ET_ZLIB: code.cause = std::error_code(cause, zlib_category()); break;
#ifdef ZIP_ET_LIBZIP
    case ZIP_ET_LIBZIP: code.cause = std::error_code(cause, libzip_category()); break;
#endif
    // The cause stays a default error_code, which tests false.
    default: break;
  }
  return code;
}

Error libzip_failure(ErrorKind kind, const std::filesystem::path& path, std::string entry, const zip_error_t* error) {
  const LibzipCode code = libzip_code(error);
  return Error{.kind = kind, .path = path, .entry = std::move(entry), .code = code.code, .cause = code.cause};
}

void fail_libzip(ErrorKind kind, const std::filesystem::path& path, const zip_error_t* error) {
  throw EngineError(libzip_failure(kind, path, {}, error));
}

void fail_libzip(ErrorKind kind, const std::filesystem::path& path, std::string entry, const zip_error_t* error) {
  // The codes are copied out as numbers, so the caller's zip_error_t may be released during
  // unwinding.
  throw EngineError(libzip_failure(kind, path, std::move(entry), error));
}

}  // namespace dorvanel
