/*
 * Checks, decodes, trims, folds and escapes UTF-8 text held as raw bytes, and converts file system
 * paths to and from it. Most of it rests on one forward scan: the lead byte gives the expected
 * length, the second byte has a narrower range for some leads, and positions move from one
 * sequence boundary to the next. Ill-formed bytes are handled in different ways: validation
 * rejects them, lossy decoding drops them, and the code point walk and the escaping keep each byte
 * visible. There is no shared state, and the functions that return views point into the caller's
 * buffer.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace dorvanel {
namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Number of bytes at `pos` that form a valid prefix of some sequence, at least
// one: this is what is dropped when the sequence is ill-formed.
std::size_t maximal_subpart_length(std::string_view s, std::size_t pos) {
  // The caller must pass a `pos` inside `s`. The default range 0x80 to 0xBF fits most second
  // bytes, and four leads narrow it: 0xE0 and 0xF0 to shut out overlong forms, 0xED surrogates,
  // 0xF4 values above U+10FFFF.
  const auto lead = static_cast<unsigned char>(s[pos]);
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t needed = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    needed = 1;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  // Stops at the first byte that cannot continue the sequence, without counting it. E2 82 41 gives
  // 2, so the 'A' survives; E0 80 gives 1, because 0x80 is below the 0xA0 that E0 requires.
  for (std::size_t i = 0; i < needed; ++i) {
    if (pos + length >= s.size()) return length;
    const auto c = static_cast<unsigned char>(s[pos + length]);
    if (!in_range(c, i == 0 ? low : 0x80, i == 0 ? high : 0xBF)) return length;
    ++length;
  }
  return length;  // unreachable for an ill-formed sequence
}

std::size_t ascii_run(std::string_view s, std::size_t pos) {
  const std::size_t start = pos;
  // Tests eight bytes at once by their top bits, so byte order does not matter, and memcpy allows
  // an unaligned `pos`. When a block holds a non-ASCII byte, the loop below finds its exact place.
  while (pos + 8 <= s.size()) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + pos, 8);
    if (chunk & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos - start;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
  if (pos >= bytes.size()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return 1;
  // A sequence is whole when its valid prefix is as long as its lead promises. E2 82 at the end of
  // the text has a prefix of 2 against 3 expected, which gives 0; a byte that cannot lead leaves
  // `expected` at 0 and also fails.
  const std::size_t subpart = maximal_subpart_length(bytes, pos);
  std::size_t expected = 0;
  if (in_range(lead, 0xC2, 0xDF)) expected = 2;
  else if (in_range(lead, 0xE0, 0xEF)) expected = 3;
  else if (in_range(lead, 0xF0, 0xF4)) expected = 4;
  return subpart == expected ? expected : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  // The checks of utf8_sequence_length, unrolled: a part of CJK text is
  // mostly three-byte sequences.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto continues = [&](std::size_t at) { return (byte(at) & 0xC0) == 0x80; };
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
      pos += ascii_run(bytes, pos);
    } else if (in_range(lead, 0xC2, 0xDF)) {
      // The remaining size is tested first, so a sequence cut off by the end of the text is
      // rejected before any byte past it is read. The longer forms below keep the same order.
      if (size - pos < 2 || !continues(pos + 1)) return false;
      pos += 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      if (size - pos < 3 || !in_range(byte(pos + 1), lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) ||
          !continues(pos + 2))
        return false;
      pos += 3;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      if (size - pos < 4 || !in_range(byte(pos + 1), lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) ||
          !continues(pos + 2) || !continues(pos + 3))
        return false;
      pos += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  // Text is only copied or dropped here, so the result never outgrows this reservation.
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t run = ascii_run(bytes, pos);
    text.append(bytes.substr(pos, run));
    pos += run;
    if (pos >= bytes.size()) break;
    const std::size_t length = utf8_sequence_length(bytes, pos);
    if (length > 0) {
      text.append(bytes.substr(pos, length));
      pos += length;
    } else {
      // Both calls look at the same `pos`, which is known to hold a non-ASCII byte, so at least
      // one byte is skipped and the loop moves on. 'a' E2 82 'b' becomes "ab".
      pos += maximal_subpart_length(bytes, pos);
    }
  }
  return text;
}

// `pos` must be below the size of the text. It moves by at least one byte even on bad input, which
// the loops of the callers rely on to end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = utf8_sequence_length(text, pos);
  if (length == 0) {
    ++pos;
    // Well-formed UTF-8 cannot encode surrogates, so this value cannot collide with a decoded
    // character: byte 0xFF becomes 0xDCFF.
    return 0xDC00 + lead;
  }
  // The mask keeps the payload bits of the lead, and each later byte adds six more. E2 82 AC goes
  // from 0x2 to 0x82 to 0x20AC.
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += length;
  return c;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // A count larger than the text stops at its end and gives the whole text.
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_code_point(text, pos);
  return text.substr(0, pos);
}

// Includes the separators 0x1C to 0x1F, but not the zero width space U+200B, which lies just past
// the 0x2000 to 0x200A range.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decodes on a copy of the position, so `begin` stays before the first character that is not a
    // space.
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  // Scan forward, remembering where the last non-space character ends, so
  // the end is found without decoding backwards.
  std::size_t end = begin;
  // For " a b " `begin` is 1 and `end` moves to 2, then to 4, giving "a b". Text made of spaces
  // leaves both at its size, and the result is empty.
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_unicode_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Independent of the locale. The bytes of multi-byte characters are outside 'A' to 'Z', so
    // they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool same_ascii_letters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Folds one side only, so an upper case letter in `lower` can never match.
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// POSIX paths are byte strings and are passed through as they are; Windows
// paths are wide and converted.
std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
  return path.native();
#endif
}

std::filesystem::path utf8_to_path(std::string_view text) {
#ifdef _WIN32
  // The char8_t string tells the path that the text is UTF-8; a plain char string would be read in
  // the system's narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

void append_utf8(std::string& text, char32_t c) {
  // Each branch takes the shortest form that holds the value. 0x20AC falls in the third and is
  // split into 4, 6 and 6 bits: E2 82 AC.
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path that ends in a separator has an empty last component and gives an empty string.
std::string base_name(const std::filesystem::path& path) { return path_to_utf8(path.filename()); }

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) {
      // Escapes a single byte, not the whole ill-formed subpart, so each one stays readable: E2 82
      // before a space becomes "\xe2\x82".
      const auto byte = static_cast<unsigned char>(text[pos++]);
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      continue;
    }
    std::size_t next = pos;
    const char32_t c = next_code_point(text, next);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
    if (!control) {
      shown.append(text.substr(pos, length));
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x80) {
      shown += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      shown += {'\\', 'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15]};
    }
    pos += length;
  }
  return shown;
}

}  // namespace dorvanel
