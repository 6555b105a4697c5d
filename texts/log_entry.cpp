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

namespace {

bool is_ascii_space(char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// As trim_unicode_space, without decoding the whole entry to find its end: a
// run writes tens of thousands of entries. The last characters are decoded
// from the back; only bytes that are no whole character send it the long way.
std::string_view trim_log_entry(std::string_view entry) {
  std::size_t end = entry.size();
  while (end > 0) {
    if (is_ascii_space(entry[end - 1])) {
      --end;
      continue;
    }
    if (static_cast<unsigned char>(entry[end - 1]) < 0x80) break;
    std::size_t first = end - 1;
    while (first > 0 && end - first < 4 && is_continuation(entry[first])) --first;
    std::size_t next = first;
    const char32_t last = next_code_point(entry, next);
    if (next != end) return trim_unicode_space(entry);
    if (!is_unicode_space(last)) break;
    end = first;
  }
  std::size_t begin = 0;
  while (begin < end) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(entry, next))) break;
    begin = next;
  }
  return entry.substr(begin, end - begin);
}

}  // namespace dorvanel::texts
