#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "inspect/pictures.hpp"

// What a run decides for each document before it writes anything: every
// picture of the model (and every object a user may take for one) with its
// size before and after and why it keeps its size when it does, and the
// changes to the parts' text that carry that out. The batch writes exactly
// this; a preview or `plan` shows it.
namespace dorvanel {

// Where an object stands: in the main part's body, a table or a text box, or
// in another part.
enum class Where { body, table, text_box, header, footer, footnote, endnote, comment };

enum class PlanReason {
  small,            // its longer side is below the smallest size resized
  would_grow,       // only shrinking was asked for
  header_footer,    // headers and footers keep their pictures' sizes
  at_size,          // already at the size it would be given
  capped,           // resized, but no wider than the cell or text box it stands in
  chart_fallback,   // what an mc:Fallback shows for something that is no picture
  embedded_object,  // the preview of an embedded object or control
  group,            // a member of a group or drawing canvas
  text_box,         // a text box with an image fill
  comment,          // in a comment
};

struct PlannedPicture {
  std::string part;  // its entry, "word/document.xml"
  Where where = Where::body;
  PictureKind kind = PictureKind::drawingml;
  bool picture = true;  // a picture of the model, or an object kept as one may take it for one
  std::string name;     // the name or description the document gives it, as written
  std::string media;    // the entry (or external target) its image comes from; empty when unknown
  Extent before;        // as the document has it, in EMU (0 × 0 when unknown)
  Extent after;         // as the run leaves it
  bool resize = false;
  std::optional<PlanReason> reason;
  // The VML mode: the style attribute's value before and after.
  std::optional<std::string> style_before;
  std::optional<std::string> style_after;
  bool operator==(const PlannedPicture&) const = default;
};

// What a plan lists beside its edits and counts. A resize reads no more
// than its edits and counts; a preview shows each picture.
enum class PlanDetail { counts, every_picture };

// One change to a part's text: the bytes at `span` become `text`.
struct TextEdit {
  TextSpan span;
  std::string text;
  bool operator==(const TextEdit&) const = default;
};

// A part's text with the edits made; edits never overlap.
std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits);
// The same as the pieces it is made of, in order: views of `text` and of
// the edits' texts.
std::vector<std::string_view> edited_pieces(std::string_view text, const std::vector<TextEdit>& edits);

// The changes planned for one part of a package.
struct PartPlan {
  std::uint64_t index = 0;  // its entry in the package
  std::vector<TextEdit> edits;
  bool keep_method = false;  // a stored entry stays stored; otherwise deflated
  bool operator==(const PartPlan&) const = default;
};

enum class PlanOutcome {
  resize,     // something the reader sees changes
  unchanged,  // nothing does (the run still rebuilds it when forced)
  skip,       // no pictures, or no package at all
  fail,       // it cannot be read
};

// Why a document is skipped.
enum class SkipReason {
  no_pictures,    // a package without pictures
  not_a_package,  // the file is no package at all (a Word lock file, say)
  no_backup,      // a restore found no backup of the document
  not_a_file,     // a restore found a folder or a special file under the document's name
};

struct DocumentPlan {
  std::filesystem::path document;
  // The document as it was read: a plan holds for it only while it is
  // unchanged.
  std::optional<FileIdentity> identity;
  PlanOutcome outcome = PlanOutcome::unchanged;
  std::optional<SkipReason> skipped;
  std::optional<Error> error;
  std::vector<PlannedPicture> pictures;  // per part, in document order
  std::vector<PartPlan> parts;           // only parts with edits
  // What the log counts: VML style attributes (the VML mode) or VML
  // pictures (every picture) changed, DrawingML pictures changed, and the
  // DrawingML pictures the VML mode leaves as they were.
  std::size_t vml_changed = 0;
  std::size_t drawingml_changed = 0;
  std::size_t drawingml_left = 0;
  bool operator==(const DocumentPlan&) const = default;
};

// What a set of plans adds up to: documents, pictures resized and in how
// many documents, pictures kept by reason, documents skipped or unread.
struct PlanTotals {
  std::size_t documents = 0;
  std::size_t resized_documents = 0;
  std::size_t resized = 0;
  std::map<PlanReason, std::size_t> kept;
  std::size_t skipped = 0;
  std::size_t failed = 0;

  void add(const DocumentPlan& plan);
};

}  // namespace dorvanel
