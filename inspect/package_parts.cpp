/*
 * Turns the relationship entries of a zipped office document into entry names: which part is the
 * main one, which headers, footers, notes and comments belong to it, and what an id in a part
 * refers to. Lookups share one path: the ".rels" entry is read into a caller's string, its tags
 * become views into that string, and each internal target is decoded and resolved against the part
 * that holds it. An empty name means "nothing usable" throughout, so callers test for it instead
 * of catching errors.
 */
#include "inspect/package_parts.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/file_system.hpp"
#include "inspect/main_part.hpp"
#include "inspect/markup.hpp"

namespace dorvanel {
namespace {

// Owns no text: the views point into the storage string given to relationships(), which must
// outlive them and stay unchanged while they are used.
struct Relationship {
  std::string_view id;
  std::string_view type;
  std::string_view target;
  bool external = false;
};

// The relationships of a part (or of the package, for ""), from its
// "_rels/{name}.rels" entry; none when it has no such entry or it cannot
// be read.
std::vector<Relationship> relationships(const ZipReader& package, std::string_view part, std::string& storage) {
  // "word/document.xml" splits into "word/" and "document.xml", giving
  // "word/_rels/document.xml.rels"; the package itself, "", gives "_rels/.rels".
  const std::size_t slash = part.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
  const auto index = package.find_last(folder + "_rels/" + name + ".rels");
  if (!index) return {};
  try {
    storage = package.read(*index);
  } catch (const std::exception&) {
    return {};  // the part's pictures are still found in the main part
  }
  std::vector<Relationship> found;
  const std::string_view text = storage;
  scan_tags(text, [&](const Tag& tag) {
    if (tag.kind == TagKind::end) return;
    // Without a colon find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string_view name = tag.name.substr(tag.name.find(':') + 1);  // any prefix
    if (name != "Relationship") return;
    const std::string_view markup = text.substr(tag.begin, tag.end - tag.begin);
    const auto id = find_attribute(markup, "Id");
    const auto type = find_attribute(markup, "Type");
    const auto target = find_attribute(markup, "Target");
    const auto mode = find_attribute(markup, "TargetMode");
    // A missing id is tolerated, because document_parts goes by type alone; PartRelationships
    // drops such entries itself.
    if (!type || !target) return;
    found.push_back(Relationship{id ? id->value : std::string_view(), type->value, target->value,
                                 mode && mode->value == "External"});
  });
  return found;
}

// Compares only what follows the last slash, so the same kind matches whichever namespace URI
// precedes it. A type without a slash matches nothing.
bool has_type(std::string_view type, std::string_view last) {
  const std::size_t slash = type.rfind('/');
  return slash != std::string_view::npos && type.substr(slash + 1) == last;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// XML's predefined entities.
std::string decode_entities(std::string_view text) {
  std::string unescaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      unescaped.push_back(text[i]);
      continue;
    }
    // The longest entity name is four letters: look no further.
    const std::size_t semicolon = text.substr(0, i + 7).find(';', i);
    const std::string_view entity =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(i + 1, semicolon - i - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto* known =
        std::find_if(std::begin(kEntities), std::end(kEntities), [&](const auto& e) { return e.first == entity; });
    if (known != std::end(kEntities)) {
      unescaped.push_back(known->second);
      // Continues after the semicolon, so a decoded character is not read again: "&amp;lt;"
      // becomes "&lt;", not "<".
      i = semicolon;
    } else {
      // An unknown or unfinished entity stays as written: only the ampersand is copied here, and
      // the following turns copy the rest.
      unescaped.push_back('&');
    }
  }
  return unescaped;
}

// The entities, then the URI's percent-escapes.
std::string decode_target(std::string_view target) {
  // The order matters: "%26amp;" must end as "&amp;", whereas undoing the percent-escapes first
  // would make it "&".
  const std::string unescaped = decode_entities(target);
  std::string decoded;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the percent sign is kept literally.
    // "%20" gives 2 * 16 + 0 = 32, a space.
    if (unescaped[i] == '%' && i + 2 < unescaped.size() && hex_value(unescaped[i + 1]) >= 0 &&
        hex_value(unescaped[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(unescaped[i + 1]) * 16 + hex_value(unescaped[i + 2])));
      i += 2;
    } else {
      decoded.push_back(unescaped[i]);
    }
  }
  return decoded;
}

// The role of a part the main part's relationship of that type names.
std::optional<PartRole> role_of(std::string_view type) {
  static constexpr std::pair<std::string_view, PartRole> kRoles[] = {
      {"header", PartRole::header},     {"footer", PartRole::footer},     {"footnotes", PartRole::footnotes},
      {"endnotes", PartRole::endnotes}, {"comments", PartRole::comments},
  };
  for (const auto& [last, role] : kRoles) {
    if (has_type(type, last)) return role;
  }
  return std::nullopt;
}

}  // namespace

std::string resolve_target(std::string_view source_part, std::string_view target) {
  // Decoding comes before splitting, so an escaped dot or slash counts like a plain one in the
  // steps below.
  std::string path = decode_target(target);
  if (path.empty()) return {};
  std::vector<std::string> segments;
  // A leading slash means the package root, so the source part's folder is then left out.
  if (path.front() != '/') {
    // Relative to the folder of the source part.
    std::string_view folder = source_part.substr(0, source_part.rfind('/') + 1);
    // The folder is empty or ends in a slash, since it was cut just after one; find therefore
    // succeeds on every turn.
    while (!folder.empty()) {
      const std::size_t slash = folder.find('/');
      if (slash > 0) segments.emplace_back(folder.substr(0, slash));
      folder.remove_prefix(slash + 1);
    }
  }
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // Going up from the root would leave the package. From "word/document.xml", "../media/a.png"
      // gives "media/a.png", but "../../a.png" gives an empty result.
      if (segments.empty()) return {};
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.emplace_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string entry;
  for (const std::string& segment : segments) entry += (entry.empty() ? "" : "/") + segment;
  return entry;
}

DocumentParts document_parts(const ZipReader& package) {
  DocumentParts parts;
  std::string storage;
  for (const Relationship& r : relationships(package, "", storage)) {
    if (r.external || !has_type(r.type, "officeDocument")) continue;
    parts.main = resolve_target("", r.target);
    // The first target that resolves wins; one that leaves the package is passed over for the
    // next.
    if (!parts.main.empty()) break;
  }
  if (parts.main.empty()) parts.main = kMainPartName;

  std::unordered_set<std::string> listed;
  // Overwrites storage, which ends the views of the first loop; parts.main is a string of its own
  // and stays valid.
  for (const Relationship& r : relationships(package, parts.main, storage)) {
    if (r.external) continue;
    const auto role = role_of(r.type);
    if (!role) continue;
    std::string entry = resolve_target(parts.main, r.target);
    // A relationship that leads back to the main part must not list it a second time among the
    // others.
    if (entry.empty() || entry == parts.main) continue;
    // The set takes a copy, so the entry can still be moved into the list. When two relationships
    // name one entry, the first decides its role.
    if (listed.insert(entry).second) parts.others.push_back(RelatedPart{std::move(entry), *role});
  }
  return parts;
}

PartRelationships::PartRelationships(const ZipReader& package, std::string_view part) {
  std::string storage;
  for (const Relationship& r : relationships(package, part, storage)) {
    std::string id = decode_entities(r.id);
    if (id.empty() || targets_.contains(id)) continue;  // ids are unique; a damaged list keeps its first
    // External targets are not entries, so their percent-escapes and dots stay untouched.
    targets_.emplace(std::move(id), r.external ? decode_entities(r.target) : resolve_target(part, r.target));
  }
}

// The reference points into the map or to a static empty string, so it must not be kept beyond
// this object's lifetime.
const std::string& PartRelationships::target(std::string_view id) const {
  static const std::string kNone;
  // Keys are stored decoded. An id without an ampersand needs no decoding and is looked up as a
  // view, without building a string.
  const auto found = id.find('&') == std::string_view::npos ? targets_.find(id) : targets_.find(decode_entities(id));
  return found == targets_.end() ? kNone : found->second;
}

std::string media_of(const ZipReader& package, std::string_view part, std::string_view relationship_id) {
  // Returned by value because the temporary table, and the string target() refers to, are gone
  // after this statement.
  return PartRelationships(package, part).target(relationship_id);
}

std::optional<std::string> read_entry_of(const std::filesystem::path& folder, const std::filesystem::path& document,
                                         const std::string& entry, std::uint64_t limit) {
  try {
    // The archive is opened anew on each call, for this one entry.
    const ZipReader package(open_below(folder, document), document);
    const auto index = package.find_last(entry);
    if (!index) return std::nullopt;
    return package.read(*index, limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace dorvanel
