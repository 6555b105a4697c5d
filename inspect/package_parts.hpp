#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/zip_archive.hpp"

namespace dorvanel {

// The parts whose pictures a reader sees, as entry names: the main document
// part (the package's officeDocument relationship names it; without one it
// is word/document.xml), then the headers, footers, footnotes and endnotes
// its relationships name, each once, in their relationships' order. A part
// that a relationship names but the package lacks is listed all the same.
struct DocumentParts {
  std::string main;
  std::vector<std::string> others;
};
DocumentParts document_parts(const ZipReader& package);

// The entry a relationship's target names, from the part that holds the
// relationship: percent-escapes and entities decoded, "." and ".." resolved.
// Empty when the target leaves the package.
std::string resolve_target(std::string_view source_part, std::string_view target);

}  // namespace dorvanel
