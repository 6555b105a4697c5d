/*
 * Reads XML markup in place: it finds where a tag may stop, walks the attributes of one tag and
 * resolves prefixes to known namespaces. Names and values are handed out as views into the
 * caller's text, and NamespaceScope keeps such views as keys, so that text must outlive them.
 * NamespaceScope::enter() picks declarations out of a tag with AttributeReader and classifies them
 * with namespace_named(). It has to run before the tag's own names are resolved, and the number it
 * returns goes to leave() when the element ends, innermost element first.
 */
#include "inspect/markup.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace dorvanel {

std::size_t find_tag_stop(std::string_view text, std::size_t from) {
  // A byte of a word is flagged where it equals the byte looked for: in
  // x ^ pattern it is then 0, which the subtraction borrows through. Only
  // the lowest flag of each is sure, and the lowest of all is what counts.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // Multiplying kOnes by a character repeats it in all eight bytes, and kHighs keeps the top bit
  // of each byte as its flag.
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t at = from;
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t found =
        zero_bytes(word ^ (kOnes * '>')) | zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\''));
    if (found != 0) {
      // On a little-endian machine the first byte in the text is the lowest in the word. A match
      // in the third byte sets bit 23, and 23 / 8 gives offset 2.
      if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(found) / 8;
      break;  // elsewhere the bytes below are looked at one by one
    }
    at += 8;
  }
  // Handles the last bytes, fewer than eight, and on other byte orders the word in which a match
  // was seen.
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '>' || c == '"' || c == '\'') return at;
  }
  return std::string_view::npos;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a byte ends an attribute's name: a space, "=", "/" or ">".
bool ends_attribute_name(char c) {
  static constexpr auto kEnds = byte_table(" \t\r\n=/>");
  return kEnds[static_cast<unsigned char>(c)];
}

// The predefined entities and character references of a declaration's
// value. Namespace names are ASCII: a reference beyond it only has to stay
// unequal to every known name.
std::string decode_references(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    // An "&" without a ";" at most 12 bytes further on is copied as plain text, so the entity
    // between them has at most 11 characters.
    if (semicolon == std::string_view::npos || semicolon - i > 12) {
      decoded.push_back(text[i]);
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    // 0 means that nothing was recognised. No reference can yield it: code 0 becomes '\x7f' like
    // those beyond ASCII.
    char c = 0;
    for (const auto& [name, value] : kEntities) {
      if (entity == name) c = value;
    }
    if (c == 0 && entity.size() > 1 && entity[0] == '#') {
      // Only a lowercase "x" marks hexadecimal. "&#x3A;" is read as 3, then 3 * 16 + 10 = 58,
      // which is ":".
      const bool hex = entity[1] == 'x';
      unsigned long code = 0;
      // At least one digit has to follow the "#" or "#x"; a bare "&#x;" stays as written.
      bool digits = entity.size() > (hex ? 2u : 1u);
      for (std::size_t k = hex ? 2 : 1; k < entity.size() && digits; ++k) {
        const char d = entity[k];
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        digits = v >= 0;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
      }
      if (digits) c = code > 0 && code < 0x80 ? static_cast<char>(code) : '\x7f';
    }
    if (c == 0) {
      // An unknown entity loses nothing: the "&" is copied here and the characters after it follow
      // one by one in later rounds.
      decoded.push_back(text[i]);
      continue;
    }
    decoded.push_back(c);
    i = semicolon;
  }
  return decoded;
}

struct KnownNamespace {
  std::string_view uri;
  Namespace space;
};

// Searched from the front for an exact match. The size is spelled out, so adding an entry means
// raising it, and the same goes for the prefixes below.
constexpr std::array<KnownNamespace, 19> kNamespaces = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Namespace::wordprocessing},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", Namespace::wordprocessing},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", Namespace::wordprocessing_drawing},
    {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", Namespace::wordprocessing_drawing},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", Namespace::drawing},
    {"http://purl.oclc.org/ooxml/drawingml/main", Namespace::drawing},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", Namespace::picture},
    {"http://purl.oclc.org/ooxml/drawingml/picture", Namespace::picture},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Namespace::relationships},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", Namespace::relationships},
    {"urn:schemas-microsoft-com:vml", Namespace::vml},
    {"urn:schemas-microsoft-com:office:office", Namespace::office},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", Namespace::compatibility},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", Namespace::word_shape},
    // An earlier name of the same namespace, still met in documents.
    {"http://schemas.microsoft.com/office/word/2008/6/28/wordprocessingShape", Namespace::word_shape},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", Namespace::word_group},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas", Namespace::word_canvas},
    {"http://www.w3.org/XML/1998/namespace", Namespace::other},
    {"", Namespace::none},
}};

// What an undeclared prefix stands for in the documents Word writes.
constexpr std::array<std::pair<std::string_view, Namespace>, 12> kConventionalPrefixes = {{
    {"w", Namespace::wordprocessing},
    {"wp", Namespace::wordprocessing_drawing},
    {"a", Namespace::drawing},
    {"pic", Namespace::picture},
    {"r", Namespace::relationships},
    {"v", Namespace::vml},
    {"o", Namespace::office},
    {"mc", Namespace::compatibility},
    {"wps", Namespace::word_shape},
    {"wpg", Namespace::word_group},
    {"wpc", Namespace::word_canvas},
    {"xml", Namespace::other},
}};

}  // namespace

// Without a byte that ends the name, `pos_` stays npos and next() returns false from the first
// call on.
AttributeReader::AttributeReader(std::string_view tag) : tag_(tag), pos_(std::string_view::npos) {
  // The name ends at the first space, "/" or ">" (looked up in a table:
  // find_first_of searches the set once per character).
  for (std::size_t pos = 0; pos < tag.size(); ++pos) {
    if (ends_name(tag[pos])) {
      pos_ = pos;
      break;
    }
  }
}

// Looks for name, "=" and quoted value from `pos_` on, skipping whatever does not fit that form.
// `attribute` is written only when true is returned; after false the reader is finished and keeps
// returning false.
bool AttributeReader::next(Attribute& attribute) {
  const std::string_view tag = tag_;
  std::size_t pos = pos_;
  while (pos < tag.size()) {
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    const std::size_t name_begin = pos;
    while (pos < tag.size() && !ends_attribute_name(tag[pos])) ++pos;
    const std::string_view found = tag.substr(name_begin, pos - name_begin);
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    if (pos >= tag.size() || tag[pos] != '=') {
      // Nothing was consumed in this round, so without the step the loop would stay at this byte
      // for good. A name without "=" has already moved `pos` on.
      if (found.empty()) ++pos;  // a stray "/" or ">"
      continue;
    }
    ++pos;
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    // The value of `a=b` has no quotes and is dropped: the next round starts at "b" and reads it
    // as a name.
    if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
    const char quote = tag[pos];
    const std::size_t value_begin = pos + 1;
    const std::size_t value_end = tag.find(quote, value_begin);
    // With no closing quote the rest of the tag cannot be divided into attributes, so reading ends
    // here.
    if (value_end == std::string_view::npos) break;
    attribute = Attribute{found, AttributeValue{tag.substr(value_begin, value_end - value_begin), value_begin}};
    // The next call starts just after the closing quote, so attributes are found even with no
    // space between them.
    pos_ = value_end + 1;
    return true;
  }
  pos_ = std::string_view::npos;
  return false;
}

// The first match wins if a name is repeated. The name is compared as written, prefix included,
// without regard to namespaces.
std::optional<AttributeValue> find_attribute(std::string_view tag, std::string_view name) {
  AttributeReader reader(tag);
  Attribute attribute;
  while (reader.next(attribute)) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

Namespace namespace_named(std::string_view uri) {
  std::string decoded;
  // Only a value with an "&" pays for a decoded copy. `decoded` is declared outside the block
  // because `uri` may point into it during the search.
  if (uri.find('&') != std::string_view::npos) {
    decoded = decode_references(uri);
    uri = decoded;
  }
  for (const KnownNamespace& known : kNamespaces) {
    if (known.uri == uri) return known.space;
  }
  return Namespace::other;
}

// Pushes one binding per declaration, so an inner one hides an outer one of the same prefix until
// it is popped. The default namespace is kept under the empty prefix, and `xmlns=""` binds it to
// Namespace::none, which resolve() then finds as a declaration like any other.
std::uint32_t NamespaceScope::enter(std::string_view tag) {
  // The shortest declaration, `<a xmlns="">`, has twelve bytes.
  if (tag.size() < 12 || tag.find("xmlns") == std::string_view::npos) return 0;
  std::uint32_t made = 0;
  AttributeReader reader(tag);
  Attribute attribute;
  while (reader.next(attribute)) {
    std::string_view prefix;
    if (attribute.name.starts_with("xmlns:")) {
      prefix = attribute.name.substr(6);
      // Stored, this would be taken for the default namespace, whose key is the empty prefix.
      if (prefix.empty()) continue;
    } else if (attribute.name != "xmlns") {
      continue;
    }
    bound_[prefix].push_back(namespace_named(attribute.value.value));
    declared_.push_back(prefix);
    ++made;
  }
  if (made > 0) {
    // Remembered lookups may name a prefix that has just been bound anew, so they are dropped
    // along with the change of `bindings_`. A tag without declarations leaves both alone.
    recent_count_ = next_recent_ = 0;
    ++bindings_;
  }
  return made;
}

// Takes back the latest declarations, last one first. The count must be the one enter() gave for
// the element being closed: a different number would unbind an outer element's prefixes or leave
// stale ones in force. Asking for more than there are stops at the empty list.
void NamespaceScope::leave(std::uint32_t declarations) {
  for (; declarations > 0 && !declared_.empty(); --declarations) {
    bound_[declared_.back()].pop_back();
    declared_.pop_back();
    recent_count_ = next_recent_ = 0;
    ++bindings_;
  }
}

// Tries the remembered lookups, then the innermost declaration, then the conventional prefixes.
// With none of these, an empty prefix gives Namespace::none and a named one Namespace::other.
Namespace NamespaceScope::resolve(std::string_view prefix) const {
  for (std::size_t i = 0; i < recent_count_; ++i) {
    if (same_text(recent_[i].prefix, prefix)) return recent_[i].space;
  }
  Namespace space = prefix.empty() ? Namespace::none : Namespace::other;
  const auto found = bound_.find(prefix);
  // A prefix whose declarations have all been left keeps its key with an empty list, and so counts
  // as undeclared again.
  if (found != bound_.end() && !found->second.empty()) {
    space = found->second.back();
  } else {
    for (const auto& [conventional, named] : kConventionalPrefixes) {
      if (conventional == prefix) space = named;
    }
  }
  // The slots are filled in a ring: once all six are taken, the oldest is overwritten. The stored
  // prefix is a view of the name that was looked up.
  recent_[next_recent_] = Resolved{prefix, space};
  next_recent_ = (next_recent_ + 1) % kRecent;
  recent_count_ = std::min(recent_count_ + 1, kRecent);
  return space;
}

// "wp:extent" is split at the first colon into the namespace of "wp" and the local name "extent".
// A name without a colon takes the default namespace in scope.
ExpandedName NamespaceScope::element(std::string_view name) const {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {resolve({}), name};
  return {resolve(name.substr(0, colon)), name.substr(colon + 1)};
}

// Differs from element() for names without a prefix: by the XML namespace rules the default
// namespace does not apply to attributes.
ExpandedName NamespaceScope::attribute(std::string_view name) const {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {Namespace::none, name};
  return {resolve(name.substr(0, colon)), name.substr(colon + 1)};
}

}  // namespace dorvanel
