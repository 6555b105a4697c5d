#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace dorvanel::texts {

// "[HH:MM:SS] message\n" with the local time of `when`. A message that begins
// with a line break leaves the time stamp alone on its line.
std::string format_log_entry(std::string_view message, std::time_t when);

// The entry as it is echoed to standard output: trimmed at both ends.
std::string_view trim_log_entry(std::string_view entry);

}  // namespace dorvanel::texts
