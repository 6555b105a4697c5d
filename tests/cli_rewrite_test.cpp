/*
 * Checks the command line from outside: each test passes arguments, and for rewrite-xml the XML as
 * standard input, and judges the returned exit code, output and error text. Rewritten text is
 * expected on standard output and the tally on standard error, so the output can be piped on.
 * Refusals are expected to exit with 2. The last test goes through run_cli_program instead of
 * run_cli, with bytes that a text-mode stream could alter.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace dorvanel::testing {
namespace {

// Only a width is given, so the height follows the old ratio: 72 × 72/144 = 36.0. The second shape
// has no size in its style; it stays as it was and is not counted, hence a tally of 1.
TEST(CliRewriteXml, RewritesStandardInputAndReportsTheTally) {
  const std::string input = "\xEF\xBB\xBF<v:shape style=\"width:144pt;height:72pt\"/>图 <v:shape style=\"left:0\"/>";
  const CommandResult result = run_cli({"rewrite-xml", "--width", "72", "--unit", "pt"}, input);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "\xEF\xBB\xBF<v:shape style=\"width:72.0pt;height:36.0pt\"/>图 <v:shape style=\"left:0\"/>");
  EXPECT_EQ(result.err, "tally 1\n");
}

TEST(CliRewriteXml, TakesHeightUnitAliasesAndKeepAspect) {
  const std::string input = "<v:shape style=\"width:2in;height:1in\"/>";
  EXPECT_EQ(run_cli({"rewrite-xml", "--width", "1", "--height", "3", "--unit", "in"}, input).out,
            "<v:shape style=\"width:1.0in;height:3.0in\"/>");
  // With --keep-aspect the given height of 3 loses to the ratio: 1 × 1/2 = 0.5.
  EXPECT_EQ(run_cli({"rewrite-xml", "--width", "1", "--height", "3", "--unit", "英寸", "--keep-aspect"}, input).out,
            "<v:shape style=\"width:1.0in;height:0.5in\"/>");
}

TEST(CliRewriteXml, RefusesBadInputWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"rewrite-xml", "--width", "abc"}, "请输入有效的数字"},
                        Case{{"rewrite-xml", "--width", "0"}, "宽度必须大于0"},
                        Case{{"rewrite-xml", "--width", "1", "--height", "0"}, "高度必须大于0"},
                        Case{{"rewrite-xml", "--width", "1", "--unit", "furlong"}, "未知的单位"},
                        // The size is judged before the unit.
                        Case{{"rewrite-xml", "--width", "abc", "--unit", "furlong"}, "请输入有效的数字"},
                        Case{{"rewrite-xml"}, "--width"}, Case{{"no-such-command"}, "请指定一个命令"}}) {
    const CommandResult result = run_cli(c.args, "<x/>");
    EXPECT_EQ(result.exit_code, 2) << c.args.back();
    // A substring is enough here, so the case without --width can expect just the option's name.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // The byte FF never occurs in valid UTF-8.
  const CommandResult invalid = run_cli({"rewrite-xml", "--width", "1"}, "<x a=\"\xFF\"/>");
  EXPECT_EQ(invalid.exit_code, 2);
  EXPECT_NE(invalid.err.find("UTF-8"), std::string::npos);
}

// Its help and its own complaints about arguments are Chinese, like every
// other text of the program, and name the option concerned.
TEST(CliProgram, SpeaksChinese) {
  // The first element names its type in full, which lets the compiler deduce the list's type; the
  // second can then be bare braces.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"resize", "--help"}}) {
    const CommandResult help = run_cli(args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("用法: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("选项:"), std::string::npos) << help.out;
    // The search is case-sensitive, so lower-case option names do not trip it.
    for (const char* english : {"Usage", "Options", "Subcommands", "Print this help", "REQUIRED", "TEXT"}) {
      EXPECT_EQ(help.out.find(english), std::string::npos) << english;
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  for (const Case& c :
       {Case{{"rewrite-xml"}, "缺少必需的选项 --width"}, Case{{"resize", "--width"}, "选项 --width 缺少值"},
        Case{{"resize", "--width", "1", "--bogus"}, "无法识别的参数: --bogus"},
        Case{{}, "请指定一个命令: rewrite-xml, find, detect, report, resize, plan, restore, clean-backups"}}) {
    const CommandResult refused = run_cli(c.args);
    EXPECT_EQ(refused.exit_code, 2);
    // Compared whole: argument errors end with the hint about --help, unlike the bad width refused
    // in the last test.
    EXPECT_EQ(refused.err, c.first_line + "\n运行时加上 --help 可查看用法\n");
  }
}

TEST(CliProgram, PrintsItsVersion) {
  const CommandResult version = run_cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Adjacent literals are joined at compile time, so DORVANEL_VERSION must be a string literal.
  EXPECT_EQ(version.out, "dorvanel-cli " DORVANEL_VERSION "\n");
}

TEST(CliProgram, PassesBytesThroughAndReportsStatus) {
  // On Windows, text-mode streams translate CR LF and take 1A as the end of input; a byte order
  // mark at the end must also survive.
  const std::string input = "<v:shape style=\"width:2in;height:1in\"/>\r\n\x1A\xEF\xBB\xBF";
  const CommandResult rewritten = run_cli_program({"rewrite-xml", "--width", "1", "--unit", "in"}, input);
  EXPECT_EQ(rewritten.exit_code, 0);
  EXPECT_EQ(rewritten.out, "<v:shape style=\"width:1.0in;height:0.5in\"/>\r\n\x1A\xEF\xBB\xBF");
  EXPECT_EQ(rewritten.err, "tally 1\n");
  const CommandResult refused = run_cli_program({"resize", "--width", "0"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "宽度必须大于0\n");
}

}  // namespace
}  // namespace dorvanel::testing
