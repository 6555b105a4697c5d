#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dorvanel {
namespace {

// Valid when every sequence is one of a known length, as
// utf8_sequence_length reads them one at a time.
bool valid_sequence_by_sequence(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

TEST(Utf8, ValidatesWhatEachSequenceReadsAs) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "<w:t>plain text, longer than eight bytes</w:t>", true},
      {"two, three and four bytes", "é段落文字😀", true},
      {"overlong two bytes", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"no such lead", "\xF5\x80\x80\x80", false},
      {"lone continuation", "a\x80z", false},
      {"cut short at the end", "段落\xE6\xAE", false},
      {"continuation missing inside", "\xE6\xAEz段", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(valid_sequence_by_sequence(c.bytes), c.valid);
  }
  // Every string of two bytes, and of three behind a multi-byte lead, in
  // the middle of ASCII text: the unrolled checks agree with the sequences.
  std::string text = "0123456789ab";
  for (unsigned lead = 0x80; lead < 0x100; ++lead) {
    for (unsigned second = 0; second < 0x100; ++second) {
      for (unsigned third = 0; third < (lead >= 0xE0 ? 0x100u : 1u); ++third) {
        text.resize(12);
        text += static_cast<char>(lead);
        text += static_cast<char>(second);
        if (lead >= 0xE0) text += static_cast<char>(third);
        text += "cd";
        ASSERT_EQ(is_valid_utf8(text), valid_sequence_by_sequence(text)) << lead << ' ' << second << ' ' << third;
      }
    }
  }
}

}  // namespace
}  // namespace dorvanel
