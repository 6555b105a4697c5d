#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/zip_archive.hpp"

namespace dorvanel {

// What a part beside the main part holds.
enum class PartRole { main, header, footer, footnotes, endnotes, comments };

struct RelatedPart {
  std::string name;
  PartRole role = PartRole::header;
  bool operator==(const RelatedPart&) const = default;
};

// The parts whose pictures a reader sees, as entry names: the main document
// part (the package's officeDocument relationship names it; without one it
// is word/document.xml), then the headers, footers, footnotes, endnotes and
// comments its relationships name, each once, in their relationships' order.
// A part that a relationship names but the package lacks is listed all the
// same. Comments keep their pictures' sizes: whoever resizes or counts
// skips them.
struct DocumentParts {
  std::string main;
  std::vector<RelatedPart> others;
};
DocumentParts document_parts(const ZipReader& package);

// The entry a relationship's target names, from the part that holds the
// relationship: percent-escapes and entities decoded, "." and ".." resolved.
// Empty when the target leaves the package.
std::string resolve_target(std::string_view source_part, std::string_view target);

// The relationships of one part, read once, looked up by id: what an
// r:embed, r:link or r:id in the part names.
class PartRelationships {
 public:
  PartRelationships() = default;
  // From the part's "_rels/{name}.rels" entry; none when it has no such
  // entry or it cannot be read.
  PartRelationships(const ZipReader& package, std::string_view part);

  // The entry the relationship with that id (as written in the part) names,
  // resolved from the part; for an external one, its target as written
  // (entities decoded); empty when the part has no such relationship or its
  // target leaves the package.
  const std::string& target(std::string_view id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> targets_;
};

// The same for one id, reading the part's relationships for it alone.
std::string media_of(const ZipReader& package, std::string_view part, std::string_view relationship_id);

// The bytes of one entry of a document reached from `folder` (as
// open_below reaches it, never through a link); nothing when the document or
// the entry cannot be read, or the entry holds more than `limit` bytes.
std::optional<std::string> read_entry_of(const std::filesystem::path& folder, const std::filesystem::path& document,
                                         const std::string& entry, std::uint64_t limit);

}  // namespace dorvanel
