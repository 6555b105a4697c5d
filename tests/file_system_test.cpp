#include "base/file_system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "support/engine_errors.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(CopyFileDurably, RefusesATemporaryNameThatIsTakenAndLeavesItAlone) {
  TempDir dir;
  testing::write_file(dir / "a.docx", "the document");
  testing::write_file(dir / "victim", "keep me");
  testing::write_file(dir / "taken.temp", "someone else's");
  fs::create_symlink(dir / "victim", dir / "link.temp");
  for (const char* name : {"taken.temp", "link.temp"}) {
    SCOPED_TRACE(name);
    const auto error = testing::error_of([&] { copy_file_durably(dir / "a.docx", dir / "a.docx.bak", dir / name); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::create_file);
    EXPECT_EQ(error->path, dir / name);
    EXPECT_EQ(error->code, std::errc::file_exists);
  }
  EXPECT_EQ(testing::read_file(dir / "taken.temp"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(dir / "link.temp"));
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "a.docx.bak"));
}

TEST(CopyFileDurably, AStopLeavesNothingNewBehind) {
  TempDir dir;
  testing::write_file(dir / "a.docx", std::string(3 << 20, 'd'));
  testing::write_file(dir / "a.docx.bak", "the earlier backup");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(copy_file_durably(dir / "a.docx", dir / "a.docx.bak", dir / "a.docx.bak.temp", stop.get_token()),
               Cancelled);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.docx.bak.temp")));
  EXPECT_EQ(testing::read_file(dir / "a.docx.bak"), "the earlier backup");
}

}  // namespace
}  // namespace dorvanel
