#include "inspect/file_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

struct PatternCase {
  std::string pattern;
  std::string name;
  bool matches;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) {
  return out << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

class FilePattern : public ::testing::TestWithParam<PatternCase> {};

// Windows' own file names ignore case, and so do the patterns there.
#ifdef _WIN32
constexpr bool kCaseIgnored = true;
#else
constexpr bool kCaseIgnored = false;
#endif

TEST_P(FilePattern, MatchesTheWholeName) {
  EXPECT_EQ(match_file_pattern(GetParam().pattern, GetParam().name), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    ShellRules, FilePattern,
    ::testing::Values(PatternCase{"*.docx", "a.docx", true}, PatternCase{"*.docx", ".hidden.docx", true},
                      PatternCase{"*.docx", "~$a.docx", true}, PatternCase{"*.docx", "a.docx.bak", false},
                      PatternCase{"*.docx", "a.docx.temp", false}, PatternCase{"*.docx", "a.DOCX", kCaseIgnored},
                      PatternCase{"*.docx", ".docx", true}, PatternCase{"*", "", true},
                      PatternCase{"?.docx", "图.docx", true}, PatternCase{"?.docx", "ab.docx", false},
                      PatternCase{"??.docx", "😀x.docx", true}, PatternCase{"[ab].docx", "b.docx", true},
                      PatternCase{"[ab].docx", "c.docx", false}, PatternCase{"[!ab].docx", "c.docx", true},
                      PatternCase{"[!ab].docx", "a.docx", false}, PatternCase{"[a-c]x", "bx", true},
                      PatternCase{"[a-c]x", "dx", false}, PatternCase{"[c-a]x", "bx", false},
                      PatternCase{"[-a]x", "-x", true}, PatternCase{"[a-]x", "-x", true},
                      PatternCase{"[]a]x", "]x", true}, PatternCase{"[!]a]x", "]x", false},
                      PatternCase{"[^a]x", "^x", true}, PatternCase{"[^a]x", "bx", false},
                      PatternCase{"[a", "[a", true}, PatternCase{"a[", "a[", true}, PatternCase{"\\*", "\\x", true},
                      PatternCase{"\\*", "x", false}, PatternCase{"\\*", "\\*", true},
                      PatternCase{"a\\b", "a\\b", true}, PatternCase{"*a*b*", "xxaxxbxx", true},
                      PatternCase{"*a*b", "xxbxxa", false}, PatternCase{"[图表]?", "表x", true}));

TEST(PatternList, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(split_patterns(" *.docx , *.doc"), (std::vector<std::string>{"*.docx", "*.doc"}));
  EXPECT_EQ(split_patterns("*.docx,"), (std::vector<std::string>{"*.docx"}));
  EXPECT_EQ(split_patterns(",\u3000,"), std::vector<std::string>{});
}

class FindFiles : public ::testing::Test {
 protected:
  void touch(const std::string& relative) {
    const fs::path path = dir / relative;
    fs::create_directories(path.parent_path());
    testing::write_file(path, "x");
  }

  std::vector<std::string> relative(const std::vector<fs::path>& found) {
    std::vector<std::string> names;
    for (const auto& path : found) names.push_back(path.lexically_relative(dir.path()).generic_string());
    return names;
  }

  // Pre-order over the file system's own listing order: a directory's
  // matches, then each subdirectory's subtree.
  void preorder(const std::string& relative, std::vector<std::string>& out) {
    std::vector<std::string> subdirectories;
    for (const auto& entry : fs::directory_iterator(dir / relative)) {
      const std::string name = (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
      if (entry.is_directory()) subdirectories.push_back(name);
      else if (name.ends_with(".docx")) out.push_back(name);
    }
    for (const auto& sub : subdirectories) preorder(sub, out);
  }

  std::vector<std::string> search(const std::string& types, bool subdirs = true) {
    return relative(find_files(SearchSettings{dir.path().string(), types, subdirs}));
  }

  TempDir dir;
};

TEST_F(FindFiles, WalksDepthFirstPreOrderInListingOrder) {
  for (const char* name :
       {"top1.docx", "top2.docx", "one/a.docx", "one/deep/b.docx", "one/z.docx", "two/c.docx", "two/notes.txt"}) {
    touch(name);
  }
  std::vector<std::string> expected;
  preorder("", expected);
  ASSERT_EQ(expected.size(), 6u);
  // The tree's own shape: top-level documents lead, and a subdirectory's
  // subtree is never split.
  EXPECT_TRUE(expected[0].starts_with("top") && expected[1].starts_with("top"));
  EXPECT_EQ(std::find(expected.begin(), expected.end(), "one/deep/b.docx") -
                std::find_if(expected.begin(), expected.end(), [](const auto& n) { return n.starts_with("one/"); }),
            2);

  EXPECT_EQ(search("*.docx"), expected);
  EXPECT_EQ(search("  *.docx  "), expected);
}

TEST_F(FindFiles, WithoutSubdirectoriesTakesTheDirectoryOnly) {
  touch("a.docx");
  touch("sub/b.docx");
  EXPECT_EQ(search("*.docx", false), (std::vector<std::string>{"a.docx"}));
}

TEST_F(FindFiles, PatternsInTurnEachPathOnce) {
  touch("a.docx");
  touch("b.xlsx");
  touch("sub/c.docx");
  // The first pattern's matches, then the second's new ones.
  EXPECT_EQ(search("*.docx,*x"), (std::vector<std::string>{"a.docx", "sub/c.docx", "b.xlsx"}));
  EXPECT_EQ(search("*x,*.docx").size(), 3u);
}

#ifndef _WIN32  // links, FIFOs and permission bits
// Regular files and links (refused later, with a message) only: a folder,
// a FIFO or a socket is no document, and nothing is opened to find that out.
TEST_F(FindFiles, ListsEntriesOfEveryKindButNotTheRunsLeftovers) {
  touch("a.docx");
  touch("a.docx.bak");
  touch("a.docx.temp");
  touch("~$a.docx");
  fs::create_directory(dir / "folder.docx");
  ASSERT_EQ(::mkfifo((dir / "fifo.docx").c_str(), 0600), 0);
  fs::create_symlink(dir / "a.docx", dir / "link.docx");
  // Folders and FIFOs named like documents are listed (never opened here),
  // to be skipped with their line when a run gets to them.
  std::vector<std::string> found = search("*.docx", false);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.docx", "fifo.docx", "folder.docx", "link.docx", "~$a.docx"}));
  // Whatever the patterns: a run's backups and temporary files beside their
  // document are never documents (resizing a.docx.orig.bak would lose the
  // original); the same names without a document are.
  touch("a.docx.orig.bak");
  touch("a.docx.bak.temp");
  touch("lonely.bak");
  found = search("*", false);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::string>{"a.docx", "fifo.docx", "folder.docx", "link.docx", "lonely.bak", "~$a.docx"}));
}
#endif

#ifndef _WIN32  // links, FIFOs and permission bits
TEST_F(FindFiles, DoesNotEnterLinkedDirectories) {
  touch("real/a.docx");
  fs::create_directory_symlink(dir / "real", dir / "link.docx");
  std::vector<std::string> found = search("*.docx");
  std::sort(found.begin(), found.end());
  // The link matches by name, but its contents are found once, through "real".
  EXPECT_EQ(found, (std::vector<std::string>{"link.docx", "real/a.docx"}));
}
#endif

#ifndef _WIN32  // links, FIFOs and permission bits
TEST_F(FindFiles, SkipsUnreadableDirectories) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  touch("a.docx");
  touch("locked/b.docx");
  fs::permissions(dir / "locked", fs::perms::none);
  EXPECT_EQ(search("*.docx"), (std::vector<std::string>{"a.docx"}));
}
#endif

TEST_F(FindFiles, MissingDirectoryOrNoPatternsGiveNothing) {
  touch("a.docx");
  EXPECT_TRUE(find_files(SearchSettings{(dir / "missing").string(), "*.docx", true}).empty());
  EXPECT_TRUE(find_files(SearchSettings{(dir / "a.docx").string(), "*.docx", true}).empty());
  EXPECT_TRUE(search(" , ").empty());
}

TEST_F(FindFiles, EmptyDirectoryTextMeansTheWorkingDirectory) {
  touch("a.docx");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto found = find_files(SearchSettings{"", "*.docx", true});
  fs::current_path(previous);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(fs::equivalent(found[0], dir / "a.docx"));
}

TEST_F(FindFiles, PathsJoinTheNormalisedDirectory) {
  touch("a.docx");
  const auto found = find_files(SearchSettings{dir.path().string() + "/./", "*.docx", true});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], dir / "a.docx");
}

}  // namespace
}  // namespace dorvanel
