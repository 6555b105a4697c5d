#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace dorvanel::testing {

namespace fs = std::filesystem;

// A new empty directory, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct ZipEntrySpec {
  std::string name;
  std::string content;
  bool deflate = true;
  // DOS date and time as stored: 2020-01-02 03:04:06 by default.
  std::uint16_t dos_time = (3 << 11) | (4 << 5) | 3;
  std::uint16_t dos_date = ((2020 - 1980) << 9) | (1 << 5) | 2;
  // When set, no data of its own: the entry's central record points at the
  // data of the entry with this index (a hostile package's overlap).
  int same_data_as = -1;
  // With same_data_as: that many bytes further on, into the other entry's
  // local record or data.
  std::uint32_t shift = 0;
  // General purpose bits, in both records.
  std::uint16_t flags = 0;
  // An extra field in the local record only (some writers pad there).
  std::string local_extra = {};
};

// Writes a ZIP package exactly as listed: names are not checked, so a name
// may occur twice or hold "..". Independent of the program's own zip code.
void write_zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries);

// A main part in the usual Word layout: a declaration line, then the body.
std::string document_xml(const std::string& body);

// One VML picture: a shape type and a shape, each with start and end tags,
// and one image-data element.
std::string vml_picture(const std::string& style);

// A package with content types, relationships, the given main part and one
// entry per media name.
void write_docx(const fs::path& path, const std::string& main_part, const std::vector<std::string>& media = {});

// One DrawingML picture as Word writes it: a w:drawing holding a wp:inline
// (or wp:anchor) whose graphic is a pic:pic, with wp:extent and the
// picture's own a:ext both cx by cy EMU, turned by `rot` (60,000ths of a
// degree) when not 0.
std::string drawing_picture(std::int64_t cx, std::int64_t cy, bool anchored = false, std::int64_t rot = 0);

// The same frame around another graphic, such as a text box
// ("<wps:wsp>...</wps:wsp>") or a chart ("<c:chart r:id=\"rId5\"/>").
std::string drawing_graphic(std::int64_t cx, std::int64_t cy, const std::string& uri, const std::string& graphic);

// A main part whose root declares, as Word's do, the namespaces of
// drawings, pictures and alternate content too.
std::string declared_document_xml(const std::string& body);

// The same markup under the Strict namespace names.
std::string with_strict_names(std::string xml);

// The same markup with the elements and declarations of prefix `from`
// written with `to` instead; an empty `to` makes the namespace the default
// one ("<a:graphic xmlns:a=..." becomes "<graphic xmlns=...").
std::string renamed_prefix(std::string xml, const std::string& from, const std::string& to);

// A VML picture as a v:image, named by r:pict.
std::string vml_image(const std::string& style);

// An embedded object as Word may write it without w:object: a w:pict whose
// shape shows the object's preview image, with an o:OLEObject beside it.
std::string ole_in_pict(const std::string& style);

// A VML text box (of the text-box type, or with a v:textbox) whose image
// data gives it an image fill.
std::string vml_text_box_with_image(const std::string& style, bool by_type);

// An mc:AlternateContent whose choice requires `requirement`.
std::string alternate_content(const std::string& requirement, const std::string& choice, const std::string& fallback);

// What a choice shows that is no picture: a Word 2016 chart ("cx1"), ink
// ("aink") and an embedded spreadsheet.
std::string chart_drawing(long cx, long cy);
std::string ink_drawing(long cx, long cy);
std::string embedded_spreadsheet(const std::string& style);

// The watermark Word puts into a header: a picture 16 in wide and 12 in high.
std::string watermark();

// A part beside the main part, and the relationship that names it.
struct RelatedPart {
  std::string target;   // as the relationship writes it, relative to word/
  std::string type;     // the relationship type's last segment: header, footer, footnotes, endnotes
  std::string content;  // nothing: the part is named but missing
  bool present = true;
};
// A package whose main part (at `main_name`, named by the package's
// relationships) names the given parts.
void write_docx_with_parts(const fs::path& path, const std::string& main_part, const std::vector<RelatedPart>& parts,
                           const std::string& main_name = "word/document.xml");

// A header or footer part holding `content`.
std::string header_xml(const std::string& content);

// An entry as it is stored, read without the program's zip code.
struct StoredEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::string compressed;  // the stored bytes
  std::string content;     // the bytes after inflating
};

// The entries of a package in central-directory order.
std::vector<StoredEntry> read_stored_entries(const fs::path& path);

// The content of the last entry of that name; throws when there is none.
std::string entry_content(const fs::path& path, const std::string& name);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// A package whose main part (stored, not deflated) no longer matches its
// checksum: it opens, but its main part cannot be read.
void write_damaged_docx(const fs::path& path);

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Log output with its "[HH:MM:SS] " stamps removed, for comparing entries.
std::string without_stamps(const std::string& out);

// Runs dorvanel-cli's commands in this process, with the arguments and the
// given standard input, in `working_dir` when one is given.
CommandResult run_cli(const std::vector<std::string>& args, const std::string& input = {},
                      const fs::path& working_dir = {}, std::stop_token stop = {});

// Runs the dorvanel-cli program itself, for what its main() adds.
CommandResult run_cli_program(const std::vector<std::string>& args, const std::string& input = {});

}  // namespace dorvanel::testing
