#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace dorvanel {

// Where engine functions write their messages. The window turns each message
// into a time-stamped entry of its log view; the command line prints it.
using Log = std::function<void(const std::string& message)>;

// "[HH:MM:SS] message\n" with the local time of `when`. A message that begins
// with a line break leaves the time stamp alone on its line.
std::string format_log_entry(std::string_view message, std::time_t when);

// The entry as it is echoed to standard output: trimmed at both ends.
std::string_view trim_log_entry(std::string_view entry);

}  // namespace dorvanel
