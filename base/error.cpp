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
    case ErrorKind::open_file: return "open_file";
    case ErrorKind::read_file: return "read_file";
    case ErrorKind::write_file: return "write_file";
    case ErrorKind::create_file: return "create_file";
    case ErrorKind::copy_file: return "copy_file";
    case ErrorKind::set_permissions: return "set_permissions";
    case ErrorKind::set_times: return "set_times";
    case ErrorKind::rename_file: return "rename_file";
    case ErrorKind::remove_file: return "remove_file";
    case ErrorKind::replace_file: return "replace_file";
    case ErrorKind::lock_file: return "lock_file";
    case ErrorKind::open_directory: return "open_directory";
    case ErrorKind::flush_directory: return "flush_directory";
    case ErrorKind::set_attributes: return "set_attributes";
    case ErrorKind::document_is_link: return "document_is_link";
    case ErrorKind::folder_is_link: return "folder_is_link";
    case ErrorKind::not_a_regular_file: return "not_a_regular_file";
    case ErrorKind::temporary_replaced: return "temporary_replaced";
    case ErrorKind::backup_not_regular: return "backup_not_regular";
    case ErrorKind::backup_several_names: return "backup_several_names";
    case ErrorKind::backup_foreign_owner: return "backup_foreign_owner";
    case ErrorKind::backup_open_to_others: return "backup_open_to_others";
    case ErrorKind::file_size_changed: return "file_size_changed";
    case ErrorKind::document_busy: return "document_busy";
    case ErrorKind::document_in_use: return "document_in_use";
    case ErrorKind::document_changed: return "document_changed";
    case ErrorKind::not_a_package: return "not_a_package";
    case ErrorKind::package_damaged: return "package_damaged";
    case ErrorKind::package_inconsistent: return "package_inconsistent";
    case ErrorKind::read_entry: return "read_entry";
    case ErrorKind::entry_too_large: return "entry_too_large";
    case ErrorKind::entry_missing: return "entry_missing";
    case ErrorKind::copy_entry: return "copy_entry";
    case ErrorKind::add_entry: return "add_entry";
    case ErrorKind::entry_not_utf8: return "entry_not_utf8";
    case ErrorKind::length_out_of_range: return "length_out_of_range";
    case ErrorKind::unexpected: break;
  }
  return "unexpected";
}

void fail(ErrorKind kind, const std::filesystem::path& path, std::error_code code) {
  throw EngineError(Error{kind, path, {}, code, 0, {}});
}

void fail_entry(ErrorKind kind, const std::filesystem::path& path, std::string entry, std::error_code code) {
  throw EngineError(Error{kind, path, std::move(entry), code, 0, {}});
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
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(code);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), bytes, nullptr, nullptr);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
    return message;
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace
#endif

std::error_code system_error(int code) {
#ifdef _WIN32
  static const WindowsCategory category;
  return std::error_code(code, category);
#else
  return std::error_code(code, std::system_category());
#endif
}

std::error_code last_system_error() {
#ifdef _WIN32
  return system_error(static_cast<int>(GetLastError()));
#else
  return system_error(errno);
#endif
}

Error error_from(const std::exception& error, const std::filesystem::path& path) {
  if (const auto* engine = dynamic_cast<const EngineError*>(&error)) return engine->error();
  return Error{ErrorKind::unexpected, path, {}, {}, 0, error.what()};
}

}  // namespace dorvanel
