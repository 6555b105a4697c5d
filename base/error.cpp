/*
 * Throws failures as EngineError, turns caught exceptions back into Error values, and words their
 * codes. A code made by system_error carries its category with it, so the description is produced
 * only when code_message() asks for it.
 */
#include "base/error.hpp"

#include <cerrno>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace dorvanel {

const char* EngineError::what() const noexcept {
  switch (error_.kind) {
#define DORVANEL_ERROR_KIND(name) \
  case ErrorKind::name: return #name;
    // One case per kind in the table: open_file becomes `case ErrorKind::open_file: return
    // "open_file";`.
    DORVANEL_ERROR_KINDS(DORVANEL_ERROR_KIND)
#undef DORVANEL_ERROR_KIND
  }
  return "unexpected";
}

std::string Error::code_message() const {
  // Only this overload takes the cause; the plain message(value) below would pass an empty one and
  // lose it.
  if (const auto* caused = dynamic_cast<const CausedCategory*>(&code.category())) {
    return caused->message(code.value(), cause);
  }
  return code.message();
}

void fail(ErrorKind kind, const std::filesystem::path& path, std::error_code code) {
  throw EngineError(Error{.kind = kind, .path = path, .code = code});
}

void fail_entry(ErrorKind kind, const std::filesystem::path& path, std::string entry, std::error_code code) {
  throw EngineError(Error{.kind = kind, .path = path, .entry = std::move(entry), .code = code});
}

#ifdef _WIN32
namespace {

// The C++ library's system category words Windows errors in the ANSI code
// page, which garbles a Chinese description inside the UTF-8 log.
class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // Windows allocates the text, hence LocalFree below. Inserts such as %1 stay as they are,
    // since no arguments are passed.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(code);
    // This first call only measures: UTF-8 may need more bytes than `length` has UTF-16 units.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), bytes, nullptr, nullptr);
    LocalFree(text);
    // System messages usually end in a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
    return message;
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    // Keeps comparisons with std::errc working; the inherited version would return a condition of
    // this category, which equals none of them.
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace
#endif

std::error_code system_error(int code) {
#ifdef _WIN32
  // Static because an error_code keeps a pointer to its category, and categories compare by
  // address.
  static const WindowsCategory category;
  return std::error_code(code, category);
#else
  return std::error_code(code, std::system_category());
#endif
}

std::error_code last_system_error() {
#ifdef _WIN32
  // Call this straight after the failed call: another system call may overwrite the value.
  return system_error(static_cast<int>(GetLastError()));
#else
  return system_error(errno);
#endif
}

Error error_from(const std::exception& error, const std::filesystem::path& path) {
  if (const auto* engine = dynamic_cast<const EngineError*>(&error)) {
    Error found = engine->error();
    if (found.path.empty()) found.path = path;
    return found;
  }
  // Cancelled lands here too, as unexpected with the detail "cancelled"; callers that treat it
  // apart must catch it first.
  return Error{.kind = ErrorKind::unexpected, .path = path, .detail = error.what()};
}

}  // namespace dorvanel
