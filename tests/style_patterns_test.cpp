#include "resize/style_patterns.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace dorvanel {
namespace {

// The hand-made finders against the regular expressions they stand for,
// on texts made of the pieces those patterns care about: every finder must
// find the same match with the same groups, from every starting point.
RE2::Options byte_wise() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

struct Pattern {
  const char* name;
  std::string regex;
  bool (*find)(std::string_view, std::size_t, StyleMatch&);
};

bool find_width(std::string_view t, std::size_t f, StyleMatch& m) { return find_length(t, f, "width:", m); }
bool find_height(std::string_view t, std::size_t f, StyleMatch& m) { return find_length(t, f, "height:", m); }
bool find_points(std::string_view t, std::size_t f, StyleMatch& m) { return find_size_pair(t, f, "pt", m); }
bool find_pixels(std::string_view t, std::size_t f, StyleMatch& m) { return find_size_pair(t, f, "px", m); }

std::string size_pair(const char* unit) {
  return std::string(R"re((style="[^"]*?width:)([0-9]+\.?[0-9]*)()re") + unit +
         R"re([^"]*?height:)([0-9]+\.?[0-9]*)()re" + unit + R"re([^"]*"))re";
}

TEST(StylePatterns, FindWhatTheRegularExpressionsFind) {
  const std::vector<Pattern> patterns = {
      {"style", R"re(style="([^"]*)")re", find_style},
      {"width", R"re(width:([0-9]+\.?[0-9]*)(pt|px|cm|in|mm))re", find_width},
      {"height", R"re(height:([0-9]+\.?[0-9]*)(pt|px|cm|in|mm))re", find_height},
      {"points", size_pair("pt"), find_points},
      {"pixels", size_pair("px"), find_pixels},
  };
  // Pieces, with weights that make whole size pairs common but leave room
  // for every near miss.
  const std::vector<std::pair<std::string, double>> pieces = {
      {"style=\"", 2},  {"\"", 1},         {"width:", 3},  {"height:", 3}, {"width:1.5", 3}, {"height:72", 3},
      {"width:3px", 1}, {"height:2pt", 1}, {"1", 2},       {"25", 1},      {".", 1},         {"..", 0.3},
      {"pt", 4},        {"px", 3},         {"cm", 1},      {"in", 1},      {"mm", 1},        {"p", 0.5},
      {"t", 0.5},       {";", 2},          {" ", 1},       {"<", 0.3},     {">", 0.3},       {"\xE4\xB8\xAD", 0.3},
      {"wid", 0.3},     {"th:", 0.3},      {"style", 0.3}, {"=", 0.3},     {"0.5", 1}};
  std::vector<double> weights;
  for (const auto& [text, weight] : pieces) weights.push_back(weight);
  std::mt19937 random(12345);
  std::discrete_distribution<std::size_t> piece(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(0, 24);
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    const RE2 regex(pattern.regex, byte_wise());
    ASSERT_TRUE(regex.ok());
    const int groups = regex.NumberOfCapturingGroups();
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
      // Half the texts hold a style attribute around a run without quotes.
      const auto noise = [&](bool quotes) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
          const std::string& next = pieces[piece(random)].first;
          if (quotes || next.find('"') == std::string::npos) text += next;
        }
        return text;
      };
      std::string text = noise(true);
      if (round % 2 == 0) text += "style=\"" + noise(false) + "\"" + noise(true);
      for (std::size_t from = 0; from <= text.size(); from += 1 + from / 4) {
        re2::StringPiece expected[6];
        const bool found = regex.Match(text, from, text.size(), RE2::UNANCHORED, expected, 1 + groups);
        StyleMatch match;
        ASSERT_EQ(pattern.find(text, from, match), found) << text << " from " << from;
        if (!found) continue;
        ++matches;
        for (int g = 0; g <= groups; ++g) {
          ASSERT_EQ(match[g].data(), expected[g].data()) << text << " from " << from << " group " << g;
          ASSERT_EQ(match[g].size(), expected[g].size()) << text << " from " << from << " group " << g;
        }
      }
    }
    EXPECT_GT(matches, 500);  // the texts reach every part of the pattern
  }
}

}  // namespace
}  // namespace dorvanel
