#include "inspect/file_search.hpp"

#include <unordered_set>
#include <variant>

#include "base/file_system.hpp"
#include "base/utf8.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool kIgnoreCase = true;
#else
constexpr bool kIgnoreCase = false;
#endif

char32_t fold(char32_t c) {
  if (kIgnoreCase && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  return c;
}

std::u32string code_points(std::string_view text) {
  std::u32string result;
  for (std::size_t pos = 0; pos < text.size();) result.push_back(fold(next_code_point(text, pos)));
  return result;
}

struct AnyRun {};
struct AnyOne {};
struct CharSet {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool contains(char32_t c) const {
    for (const auto& [low, high] : ranges) {
      if (c >= low && c <= high) return !negated;
    }
    return negated;
  }
};
using Token = std::variant<char32_t, AnyOne, AnyRun, CharSet>;

std::vector<Token> compile(const std::u32string& pattern) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char32_t c = pattern[i++];
    if (c == U'*') {
      if (tokens.empty() || !std::holds_alternative<AnyRun>(tokens.back())) tokens.emplace_back(AnyRun{});
    } else if (c == U'?') {
      tokens.emplace_back(AnyOne{});
    } else if (c == U'[') {
      // A ']' right after "[" or "[!" belongs to the set; an unclosed '['
      // stands for itself.
      std::size_t j = i;
      if (j < pattern.size() && pattern[j] == U'!') ++j;
      if (j < pattern.size() && pattern[j] == U']') ++j;
      while (j < pattern.size() && pattern[j] != U']') ++j;
      if (j >= pattern.size()) {
        tokens.emplace_back(U'[');
        continue;
      }
      CharSet set;
      std::size_t k = i;
      if (pattern[k] == U'!') {
        set.negated = true;
        ++k;
      }
      // "x-y" is a range; a '-' first or last in the set stands for itself.
      while (k < j) {
        if (k + 2 < j && pattern[k + 1] == U'-') {
          set.ranges.emplace_back(pattern[k], pattern[k + 2]);  // a reversed range matches nothing
          k += 3;
        } else {
          set.ranges.emplace_back(pattern[k], pattern[k]);
          ++k;
        }
      }
      tokens.emplace_back(std::move(set));
      i = j + 1;
    } else {
      tokens.emplace_back(c);
    }
  }
  return tokens;
}

bool matches_one(const Token& token, char32_t c) {
  if (const auto* literal = std::get_if<char32_t>(&token)) return *literal == c;
  if (std::holds_alternative<AnyOne>(token)) return true;
  return std::get<CharSet>(token).contains(c);
}

// Every token but '*' takes exactly one character, so the classic
// backtrack-to-the-last-star scan decides the match in O(n·m).
bool match_tokens(const std::vector<Token>& tokens, const std::u32string& name) {
  std::size_t t = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (t < tokens.size() && std::holds_alternative<AnyRun>(tokens[t])) {
      star = t++;
      star_name = n;
    } else if (t < tokens.size() && matches_one(tokens[t], name[n])) {
      ++t;
      ++n;
    } else if (star != std::string::npos) {
      t = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && std::holds_alternative<AnyRun>(tokens[t])) ++t;
  return t == tokens.size();
}

struct CompiledPattern {
  std::vector<Token> tokens;
  std::vector<fs::path> matches;
};

// A run's own file beside a document of the same folder: its backups and
// temporary files are never documents, whatever the patterns say ("*").
bool is_companion(const fs::path::string_type& name, const std::unordered_set<fs::path::string_type>& names) {
  static const fs::path::string_type kSuffixes[] = {fs::path(".orig.bak").native(), fs::path(".bak.temp").native(),
                                                    fs::path(".bak").native(), fs::path(".temp").native()};
  for (const auto& suffix : kSuffixes) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        names.contains(name.substr(0, name.size() - suffix.size()))) {
      return true;
    }
  }
  return false;
}

// What the system refuses for its own limits rather than for the folder:
// worth telling the user, unlike a folder they may not read.
bool is_system_limit(const std::error_code& code) {
#ifdef _WIN32
  return code.value() == 4 /* ERROR_TOO_MANY_OPEN_FILES */ || code.value() == 8 /* ERROR_NOT_ENOUGH_MEMORY */ ||
         code.value() == 206 /* ERROR_FILENAME_EXCED_RANGE */;
#else
  return code == std::errc::too_many_files_open || code == std::errc::too_many_files_open_in_system ||
         code == std::errc::filename_too_long || code == std::errc::not_enough_memory;
#endif
}

// One folder's matching entries, in listing order; its subfolders, when the
// walk goes on below it.
void search_one(const Folder& folder, const fs::path& relative, bool recursive, std::vector<CompiledPattern>& patterns,
                std::vector<fs::path>& subfolders) {
  std::vector<fs::path> candidates;
  std::unordered_set<fs::path::string_type> names;
  // Without following links or opening anything: entries of every kind
  // are listed, to be skipped or refused with a message when they are
  // worked on; a folder is walked only when it is one.
  for (const FolderEntry& entry : list_folder(folder)) {
    names.insert(entry.name.native());
    candidates.push_back(entry.name);
    if (recursive && entry.kind == EntryKind::folder) subfolders.push_back(entry.name);
  }
  for (const fs::path& name : candidates) {
    if (is_companion(name.native(), names)) continue;
    const std::u32string folded = code_points(path_to_utf8(name));
    for (auto& pattern : patterns) {
      if (match_tokens(pattern.tokens, folded)) pattern.matches.push_back(relative / name);
    }
  }
}

// Pre-order, without recursion: a folder's own matching entries in listing
// order, then each subfolder in listing order, its own subfolders first.
// Each folder is opened from its open parent.
void walk(const fs::path& directory, bool recursive, std::vector<CompiledPattern>& patterns,
          std::vector<Error>* unreachable) {
  struct Level {
    Folder folder;
    fs::path relative;
    std::vector<fs::path> subfolders;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  try {
    levels.push_back({Folder(directory), fs::path(), {}, 0});
  } catch (const std::exception&) {
    return;
  }
  search_one(levels.back().folder, levels.back().relative, recursive, patterns, levels.back().subfolders);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subfolders.size()) {
      levels.pop_back();
      continue;
    }
    const fs::path& name = level.subfolders[level.next++];
    fs::path relative = level.relative / name;
    try {
      Folder child(level.folder, name);
      levels.push_back({std::move(child), std::move(relative), {}, 0});
    } catch (const EngineError& error) {
      if (unreachable != nullptr && is_system_limit(error.error().code)) unreachable->push_back(error.error());
      continue;
    } catch (const std::exception&) {
      continue;
    }
    search_one(levels.back().folder, levels.back().relative, recursive, patterns, levels.back().subfolders);
  }
}

}  // namespace

std::vector<std::string> split_patterns(std::string_view file_types) {
  std::vector<std::string> patterns;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = file_types.find(',', start);
    const std::string_view piece =
        trim_unicode_space(file_types.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) patterns.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return patterns;
}

bool match_file_pattern(std::string_view pattern, std::string_view name) {
  return match_tokens(compile(code_points(pattern)), code_points(name));
}

fs::path search_folder(const SearchSettings& settings) {
  std::error_code error;
  fs::path directory = settings.search_dir.empty() ? fs::current_path(error) : utf8_to_path(settings.search_dir);
  if (error || !fs::is_directory(directory, error)) return {};
  directory = directory.lexically_normal();
  if (!directory.has_filename() && directory != directory.root_path()) directory = directory.parent_path();
  return directory;
}

std::vector<fs::path> find_files(const SearchSettings& settings, std::vector<Error>* unreachable) {
  const fs::path directory = search_folder(settings);
  if (directory.empty()) return {};

  std::vector<CompiledPattern> patterns;
  for (const auto& text : split_patterns(settings.file_types)) patterns.push_back({compile(code_points(text)), {}});
  if (patterns.empty()) return {};
  walk(directory, settings.include_subdirs, patterns, unreachable);

  std::vector<fs::path> documents;
  std::unordered_set<fs::path::string_type> seen;
  for (const auto& pattern : patterns) {
    for (const auto& relative : pattern.matches) {
      fs::path path = directory / relative;
      if (seen.insert(path.native()).second) documents.push_back(std::move(path));
    }
  }
  return documents;
}

}  // namespace dorvanel
