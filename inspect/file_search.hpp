#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace dorvanel {

struct SearchSettings {
  std::string search_dir;  // empty: the current working directory
  std::string file_types = "*.docx";
  bool include_subdirs = true;
};

// The documents a command works on: the matches of each pattern in turn, the
// directory walked depth first in listing order, each path once. Entries of
// every kind match (folders, links and special files too, none of them
// opened or followed here); symbolic links to directories are not entered;
// unreadable directories are skipped; a missing directory gives an empty
// list. Folders are reached through their open parents, so any depth works;
// a folder the system's own limits kept out (too many open files, say) is
// added to `unreachable` when given. Never throws for what it finds on disk.
std::vector<std::filesystem::path> find_files(const SearchSettings& settings,
                                              std::vector<Error>* unreachable = nullptr);

// The folder find_files searches, as the documents' paths begin with it;
// empty when it is no folder.
std::filesystem::path search_folder(const SearchSettings& settings);

// The comma-separated patterns, trimmed; empty pieces are dropped.
std::vector<std::string> split_patterns(std::string_view file_types);

// Shell-style match of a whole name: '*' any run (a leading dot included),
// '?' one character, "[...]" one of a set with ranges, "[!...]" one outside
// it; every other character, '\' and '^' included, stands for itself. Case
// is ignored on Windows only.
bool match_file_pattern(std::string_view pattern, std::string_view name);

}  // namespace dorvanel
