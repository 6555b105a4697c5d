/*
 * Counts pictures in packages cheaply, keeping errors from opening a package or reading its main
 * part as data in PictureDetection instead of letting them escape. Control narrows step by step: a
 * list of documents is cut to three, each is opened, wrapped in a ZipReader and handed to
 * detect_pictures. That looks at entry names first, then at VML names in the main part's raw text,
 * and with `all_pictures` asks the picture model about the other parts too. Part texts go through
 * one PartTexts map, so a part needed twice is inflated once.
 */
#include "inspect/image_detection.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"
#include "inspect/package_parts.hpp"
#include "inspect/pictures.hpp"

namespace dorvanel {
namespace {

// The occurrences of "v:shape" and of "v:imagedata" in one pass over every
// "v:": find() looks for its first byte with memchr, which outruns a
// skipping search on markup whatever its letters.
struct VmlNameCounts {
  std::size_t shapes = 0;
  std::size_t image_data = 0;
};
// Counts prefixes, not whole names, so "v:shapetype" adds to the shapes as well. For
// `<v:shape><v:imagedata/></v:shape>` the result is 2 shapes and 1 image data, since the end tag
// counts too.
VmlNameCounts count_vml_names(std::string_view text) {
  VmlNameCounts counts;
  for (std::size_t at = text.find("v:"); at != std::string_view::npos; at = text.find("v:", at + 2)) {
    const std::string_view rest = text.substr(at + 2);
    if (rest.starts_with("shape")) ++counts.shapes;
    if (rest.starts_with("imagedata")) ++counts.image_data;
  }
  return counts;
}

// The extension of the last name component, from its last dot; a component
// whose dots all lead it ("..png") has none.
std::string_view extension(std::string_view name) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  const std::string_view component = name.substr(name.rfind('/') + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return {};
  // In "..png" the first other character is at 2, past the last dot at 1. A name of dots alone
  // gives npos, which is greater too.
  if (component.find_first_not_of('.') > dot) return {};
  return component.substr(dot);
}

// A part's text, read once: kept in `texts` for whoever needs it next.
const std::string& text_of(const ZipReader& package, std::uint64_t index, PartTexts& texts) {
  const auto [at, added] = texts.by_index.try_emplace(index);
  if (added) {
    try {
      at->second = package.read(index);
    } catch (...) {
      // The empty string was put in the map before the read. Left there after a failure, it would
      // pass for the part's text at the next call.
      texts.by_index.erase(at);
      throw;
    }
  }
  return at->second;
}

// The pictures of every part a reader sees. A part that cannot be read
// makes the document unreadable, as it would make its rewrite fail.
void count_every_picture(const ZipReader& package, const std::filesystem::path& document, PictureDetection& found,
                         PartTexts& texts, PartFindings* findings) {
  const DocumentParts parts = document_parts(package);
  std::vector<std::string> names = {parts.main};
  for (const RelatedPart& other : parts.others) {
    if (other.role != PartRole::comments) names.push_back(other.name);
  }
  // Filled apart from `found` and stored only after the last part, so a failure midway leaves
  // `every_part` unset rather than holding a partial count. Findings of the parts already searched
  // do stay in `findings`.
  PictureDetection::EveryPart every;
  for (const std::string& name : names) {
    const auto index = package.find_last(name);
    // A part that is named but has no entry in the package is passed over, not treated as an
    // error.
    if (!index) continue;
    try {
      PartPictures pictures = find_pictures(text_of(package, *index, texts));
      every.drawingml += pictures.count(PictureKind::drawingml);
      every.vml += pictures.count(PictureKind::vml);
      // Moves the pictures away, so both counts have to be taken before this.
      if (findings != nullptr) findings->insert_or_assign(*index, std::move(pictures));
    } catch (const std::exception& error) {
      // An unreadable header or note is recorded here as well, so failure() judges it by the same
      // rule as the main part.
      found.main_part_error = error_from(error, document);
      return;
    }
  }
  found.every_part = every;
}

}  // namespace

bool is_picture_entry(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExtensions = {".png", ".jpg", ".jpeg", ".gif", ".bmp",
                                                                  ".emf", ".wmf", ".tif",  ".tiff"};
  // The folder is compared with case, the extension without: "word/media/a.PNG" is a picture
  // entry, "Word/media/a.png" is not.
  if (!name.starts_with("word/media/")) return false;
  const std::string lower = ascii_lower(extension(name));
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

std::size_t PictureDetection::count() const {
  if (open_error) return 0;
  // The two kinds are added up, as each picture is counted under its own kind. The other numbers
  // may see the same picture again, so they are compared and not added: with 1 entry, 2 shapes, 1
  // image data and 1 picture in all, count() gives 2.
  const std::size_t every = every_part ? every_part->drawingml + every_part->vml : 0;
  return std::max({picture_entries, shapes, image_data, every});
}

std::optional<Error> PictureDetection::failure() const {
  if (open_error && open_error->kind != ErrorKind::not_a_package && open_error->kind != ErrorKind::not_a_regular_file) {
    return open_error;
  }
  // A main part that is merely absent passes as no failure, which also lets detect_pictures go on
  // to the other parts.
  if (main_part_error && main_part_error->kind != ErrorKind::entry_missing) return main_part_error;
  return std::nullopt;
}

PictureDetection simple_image_detection(const std::filesystem::path& document, bool all_pictures) {
  OpenFile file;
  try {
    file = open_for_reading(document);
  } catch (const std::exception& error) {
    PictureDetection found;
    found.open_error = error_from(error, document);
    return found;
  }
  return simple_image_detection(std::move(file), document, all_pictures);
}

std::unique_ptr<ZipReader> open_for_detection(OpenFile file, const std::filesystem::path& document,
                                              PictureDetection& found) {
  try {
    return std::make_unique<ZipReader>(std::move(file), document);
  } catch (const std::exception& error) {
    found.open_error = error_from(error, document);
    return nullptr;
  }
}

PictureDetection simple_image_detection(OpenFile file, const std::filesystem::path& document, bool all_pictures) {
  PictureDetection found;
  // On a null package `found` already carries the reason, so it is returned as it is.
  const auto package = open_for_detection(std::move(file), document, found);
  return package ? detect_pictures(*package, document, all_pictures) : found;
}

PictureDetection detect_pictures(const ZipReader& package, const std::filesystem::path& document, bool all_pictures,
                                 PartTexts* texts, PartFindings* findings) {
  PictureDetection found;
  PartTexts own;
  // Both cases work on one map: the caller's, which outlives the call, or a local one that is
  // dropped at the end.
  PartTexts& kept = texts != nullptr ? *texts : own;
  for (std::uint64_t i = 0; i < package.entry_count(); ++i) {
    if (is_picture_entry(package.entry_name(i))) ++found.picture_entries;
  }
  try {
    const std::uint64_t main_index = package.require(kMainPartName);
    const std::string& text = text_of(package, main_index, kept);
    // Counted in the text as a reader would decode it.
    const auto count = [&](std::string_view in) {
      const VmlNameCounts counts = count_vml_names(in);
      found.shapes = counts.shapes;
      found.image_data = counts.image_data;
    };
    if (is_valid_utf8(text)) {
      // Recorded only for text that passed the check. Lossily decoded text is used for counting
      // alone, and `kept` still holds the bytes as read.
      kept.valid_utf8.insert(main_index);
      count(text);
    } else {
      count(decode_utf8_lossy(text));
    }
  } catch (const std::exception& error) {
    found.main_part_error = error_from(error, document);
  }
  // Runs last because it depends on failure(), and it finds the main part's text already in
  // `kept`.
  if (all_pictures && !found.failure()) count_every_picture(package, document, found, kept, findings);
  return found;
}

DetectionSummary detect_images_in(const std::vector<std::filesystem::path>& documents,
                                  const std::function<void(const DocumentDetection&)>& each, bool all_pictures,
                                  const std::filesystem::path& folder) {
  DetectionSummary summary;
  const std::size_t examined = std::min<std::size_t>(3, documents.size());
  for (std::size_t i = 0; i < examined; ++i) {
    PictureDetection detection;
    OpenFile file;
    try {
      file = open_below(folder, documents[i]);
    } catch (const std::exception& error) {
      detection.open_error = error_from(error, documents[i]);
    }
    // After a failed open `file` is still empty, so the error recorded above is kept and the
    // document is listed with a count of 0.
    if (file) detection = simple_image_detection(std::move(file), documents[i], all_pictures);
    summary.documents.push_back({documents[i], std::move(detection)});
    summary.total += summary.documents.back().detection.count();
    // Called after the document is stored and added to the total. The reference points into the
    // vector, so a later push_back may invalidate it: a callback has to copy what it wants to
    // keep.
    if (each) each(summary.documents.back());
  }
  return summary;
}

}  // namespace dorvanel
