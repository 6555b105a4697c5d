#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvanel {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the bytes
// there do not begin one (overlong forms, surrogates and values above
// U+10FFFF are not well formed).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence dropped. Each maximal ill-formed
// subpart is removed as one unit, so a lead byte that is cut short does not
// swallow the valid character after it.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes one character at `pos` and advances `pos` past it. A byte that does
// not begin a well-formed sequence stands for itself as 0xDC00 + byte, so file
// names that are not UTF-8 can still be compared one character at a time.
char32_t next_code_point(std::string_view text, std::size_t& pos);

std::size_t code_point_count(std::string_view text);

// Appends a code point as UTF-8.
void append_utf8(std::string& text, char32_t c);

// The first `count` characters of well-formed UTF-8 text; never cuts a
// sequence.
std::string_view first_code_points(std::string_view text, std::size_t count);

bool is_unicode_space(char32_t c);

// Trims Unicode white space (the ideographic space included) at both ends.
std::string_view trim_unicode_space(std::string_view text);

std::string ascii_lower(std::string_view text);

// True when `text` equals `lower` (lower case) ignoring the case of ASCII
// letters.
bool same_ascii_letters(std::string_view text, std::string_view lower);

// Paths as UTF-8 for messages, and back.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);

// The last component of a path, as messages show a document.
std::string base_name(const std::filesystem::path& path);

// Text as one line that cannot pose as other text: control characters
// (C0, DEL, C1), line and paragraph separators and bidirectional controls
// become escapes ("\n", "\t", "\x1b", "\u202e"), and so do bytes that
// are no well-formed UTF-8 ("\xff"). Everything else, backslashes
// included, stays as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace dorvanel
