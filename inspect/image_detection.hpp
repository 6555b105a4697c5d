#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "inspect/pictures.hpp"

namespace dorvanel {

// Entries under "word/media/" with a picture extension (any case).
bool is_picture_entry(std::string_view name);

// What a quick look inside one package found, without parsing XML.
struct PictureDetection {
  // The file could not be opened as a package: it counts 0. Its kind is
  // not_a_package for a file that is no package at all.
  std::optional<Error> open_error;
  // Entries under "word/media/" with a picture extension.
  std::size_t picture_entries = 0;
  // The main part could not be read: the count rests on the entries.
  std::optional<Error> main_part_error;
  // Occurrences of "v:shape" (start and end tags of shapes and shape types)
  // and of "v:imagedata" in the main part.
  std::size_t shapes = 0;
  std::size_t image_data = 0;
  // Looking for every picture a reader sees: the pictures of the main part,
  // headers, footers and notes, as find_pictures sees them.
  struct EveryPart {
    std::size_t drawingml = 0;
    std::size_t vml = 0;
    bool operator==(const EveryPart&) const = default;
  };
  std::optional<EveryPart> every_part;

  // The picture count: the largest of the numbers.
  std::size_t count() const;
  // Why the document cannot be read, when it is a package that exists but
  // cannot be read (denied, I/O error, damaged): a file that is not a
  // package at all, a folder or special file named like one, or a package
  // without a main part, is no failure.
  std::optional<Error> failure() const;
  bool operator==(const PictureDetection&) const = default;
};

class ZipReader;

// The texts of the parts a detection read, by entry index: the rewrite
// that follows reads them from here instead of inflating them again, and
// does not check again those already found to be valid UTF-8.
struct PartTexts {
  std::unordered_map<std::uint64_t, std::string> by_index;
  std::unordered_set<std::uint64_t> valid_utf8;
};

// What the picture model found in each part a detection searched (every
// picture's count), by entry index: the plan takes it from here instead of
// searching the part again.
using PartFindings = std::unordered_map<std::uint64_t, PartPictures>;

// Opens the package of an open file to count its pictures: nothing, with
// the reason in `found.open_error`, when it cannot be opened as a package.
std::unique_ptr<ZipReader> open_for_detection(OpenFile file, const std::filesystem::path& document,
                                              PictureDetection& found);

// Counts the pictures of an open package. Never fails: what went wrong is
// part of the result. Keeps the texts it read in `texts`, and what it
// found in them in `findings`, when given.
PictureDetection detect_pictures(const ZipReader& package, const std::filesystem::path& document,
                                 bool all_pictures = false, PartTexts* texts = nullptr,
                                 PartFindings* findings = nullptr);

// Counts the pictures of one document. Never fails: what went wrong is part
// of the result. With `all_pictures`, also counts every picture a reader sees.
PictureDetection simple_image_detection(const std::filesystem::path& document, bool all_pictures = false);
// The same for a file already open; `document` names it.
PictureDetection simple_image_detection(OpenFile file, const std::filesystem::path& document,
                                        bool all_pictures = false);

// The counts of the first three documents of a list, as the picture check
// shows them.
struct DocumentDetection {
  std::filesystem::path document;
  PictureDetection detection;
};
struct DetectionSummary {
  std::vector<DocumentDetection> documents;  // at most three
  std::size_t total = 0;                     // the sum of their counts
};
// `each` hears of every document as soon as it is counted.
// `folder`, when given, is the folder the documents were found in: each is
// reached from it without following links.
DetectionSummary detect_images_in(const std::vector<std::filesystem::path>& documents,
                                  const std::function<void(const DocumentDetection&)>& each = {},
                                  bool all_pictures = false, const std::filesystem::path& folder = {});

}  // namespace dorvanel
