#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// A linear scan over XML markup as text: no parser, no serialiser, so every
// byte that is not rewritten stays as it was, and no input can make it slow.
namespace dorvanel {

enum class TagKind { start, end, empty };

struct Tag {
  TagKind kind = TagKind::start;
  std::string_view name;  // the qualified name as written ("wp:extent")
  std::size_t begin = 0;  // the "<"
  std::size_t end = 0;    // just after the ">" (the end of the text for an unclosed tag)
};

// Whether two short texts (names, prefixes) are the same: compared in
// place, without the call memcmp costs for a few bytes.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    std::uint64_t a_head, b_head, a_tail, b_tail;
    std::memcpy(&a_head, a.data(), 8);
    std::memcpy(&b_head, b.data(), 8);
    std::memcpy(&a_tail, a.data() + n - 8, 8);
    std::memcpy(&b_tail, b.data() + n - 8, 8);
    return a_head == b_head && a_tail == b_tail;
  }
  if (n > 16) return a == b;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A table of the bytes given: whether a byte is one of them takes one load.
constexpr std::array<bool, 256> byte_table(std::string_view bytes) {
  std::array<bool, 256> table{};
  for (const char c : bytes) table[static_cast<unsigned char>(c)] = true;
  return table;
}

// Whether a byte ends a tag's name: a space, "/" or ">".
inline bool ends_name(char c) {
  static constexpr auto kEnds = byte_table(" \t\r\n/>");
  return kEnds[static_cast<unsigned char>(c)];
}

// The first ">", '"' or "'" at or after `from`, or npos. Markup spends
// most of its bytes inside tags (attribute names and values), so they are
// looked at eight at a time.
std::size_t find_tag_stop(std::string_view text, std::size_t from);

// Calls `on_tag` with every start, end and empty-element tag, in order. A
// tag runs from its "<" to the first ">" outside quotes (a quote closes only
// the quote that opened it); an unclosed one runs to the end. Comments,
// CDATA sections, processing instructions and declarations are no tags.
template <typename OnTag>
void scan_tags(std::string_view text, OnTag&& on_tag) {
  const auto until = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  std::size_t pos = 0;
  // Markup is mostly tags after tags: the next "<" is often the next byte.
  while ((pos = pos < text.size() && text[pos] == '<' ? pos : text.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos);
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
      if (rest.starts_with("<!--")) {
        pos = until(pos + 4, "-->");
      } else if (rest.starts_with("<![CDATA[")) {
        pos = until(pos + 9, "]]>");
      } else if (rest.starts_with("<?")) {
        pos = until(pos + 2, "?>");
      } else {
        pos = until(pos + 2, ">");
      }
      continue;
    }
    Tag tag;
    tag.begin = pos;
    tag.kind = rest.starts_with("</") ? TagKind::end : TagKind::start;
    std::size_t end = pos + 1;
    bool closed = false;
    while ((end = find_tag_stop(text, end)) != std::string_view::npos) {
      const char c = text[end];
      if (c == '>') {
        closed = true;
        ++end;
        break;
      }
      const std::size_t closing = text.find(c, end + 1);
      if (closing == std::string_view::npos) break;
      end = closing + 1;
    }
    tag.end = closed ? end : text.size();
    if (closed && tag.kind == TagKind::start && text[tag.end - 2] == '/') tag.kind = TagKind::empty;
    const std::size_t name_begin = pos + (tag.kind == TagKind::end ? 2 : 1);
    std::size_t name_end = name_begin;
    while (name_end < tag.end && !ends_name(text[name_end])) ++name_end;
    tag.name = text.substr(name_begin, name_end - name_begin);
    on_tag(static_cast<const Tag&>(tag));
    pos = tag.end;
  }
}

// An attribute's value as written between its quotes (entities not
// decoded), and where it begins within the tag's text.
struct AttributeValue {
  std::string_view value;
  std::size_t offset = 0;
};

// The attribute of that exact name in one tag's text ("<a b='1'/>").
std::optional<AttributeValue> find_attribute(std::string_view tag, std::string_view name);

// One attribute of a tag's text: its name as written and its value.
struct Attribute {
  std::string_view name;
  AttributeValue value;
};

// The attributes of one tag's text, in order, up to a value that has no
// closing quote.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view tag);
  bool next(Attribute& attribute);

 private:
  std::string_view tag_;
  std::size_t pos_;
};

// The namespaces the picture model reads, each known by its transitional
// and its Strict name.
enum class Namespace : std::uint8_t {
  none,  // an attribute without prefix, or an element without a default namespace
  other,
  wordprocessing,          // w
  wordprocessing_drawing,  // wp
  drawing,                 // a
  picture,                 // pic
  relationships,           // r
  vml,                     // v
  office,                  // o
  compatibility,           // mc
  word_shape,              // wps
  word_group,              // wpg
  word_canvas,             // wpc
};

// The namespace a declaration's value names (entities decoded first).
Namespace namespace_named(std::string_view uri);

struct ExpandedName {
  Namespace space = Namespace::none;
  std::string_view local;
};

// The namespace declarations in scope while the tags of a part are read in
// order: every start tag is entered (its own declarations apply to its name
// and attributes), and left again when its element ends. A prefix nobody
// declared keeps the namespace it conventionally names ("w", "wp", "a",
// "pic", "r", "v", "o", "mc", "wps", "wpg", "wpc"), so that a fragment or a
// damaged part reads as it always did; a declaration always wins.
class NamespaceScope {
 public:
  // The number of declarations the tag made, to give back to leave().
  std::uint32_t enter(std::string_view tag);
  void leave(std::uint32_t declarations);

  ExpandedName element(std::string_view name) const;
  ExpandedName attribute(std::string_view name) const;

  // Changes whenever a declaration comes into or goes out of scope: what was
  // resolved under one value holds as long as it stays.
  std::uint64_t bindings() const { return bindings_; }

 private:
  Namespace resolve(std::string_view prefix) const;

  std::unordered_map<std::string_view, std::vector<Namespace>> bound_;
  std::vector<std::string_view> declared_;  // prefixes, in the order declared
  // The last few prefixes looked up: a part's tags use a handful, in turn
  // (w, v, o, wp, a, pic).
  struct Resolved {
    std::string_view prefix;
    Namespace space = Namespace::none;
  };
  static constexpr std::size_t kRecent = 6;
  mutable std::array<Resolved, kRecent> recent_{};
  mutable std::size_t recent_count_ = 0;
  mutable std::size_t next_recent_ = 0;
  std::uint64_t bindings_ = 0;
};

}  // namespace dorvanel
