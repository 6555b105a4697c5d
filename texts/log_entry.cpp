#include "texts/log_entry.hpp"

#include "base/utf8.hpp"

namespace dorvanel::texts {

std::string format_log_entry(std::string_view message, std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local);
  std::string entry(stamp);
  entry.append(message);
  entry.push_back('\n');
  return entry;
}

std::string_view trim_log_entry(std::string_view entry) { return trim_unicode_space(entry); }

}  // namespace dorvanel::texts
