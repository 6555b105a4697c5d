/*
 * Makes the input files that tests feed to the document tool, reads archives back for checking,
 * and runs the tool itself. XML builders return fragments as plain text, which a document or
 * header wrapper encloses; the docx writers then name the parts and hand them to write_zip, which
 * lays out the archive byte by byte. read_stored_entries walks such an archive from its end record
 * back to each entry's data. Text passed to the builders is inserted without escaping, so callers
 * must supply valid XML. The tool can be run inside the test process through string streams, or as
 * a separate program whose standard streams are files in a TempDir.
 */
#include "support/fixtures.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "base/utf8.hpp"
#include "cli/commands.hpp"

namespace dorvanel::testing {

TempDir::TempDir() {
#ifdef _WIN32
  std::random_device random;
  // create_directory returns false when the folder already exists, so path_ is set just for a
  // folder this call made. A name collision costs one attempt and the next random number is tried.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("dorvanel_test_" + std::to_string(random()));
    if (fs::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
#else
  // mkdtemp replaces the six X characters in place and creates the folder in the same step, so the
  // pattern has to be a writable string and path_ is taken from it afterwards.
  std::string pattern = (fs::temp_directory_path() / "dorvanel_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

// A destructor must not throw, so each step reports into an error code that is dropped. Cleaning
// up is best effort: what can't be removed stays on disk.
TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make files read-only; make them removable again first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The rights are added to those already there. A folder gets them before the iterator's
    // increment descends into it, so a folder made unreadable can still be walked.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

namespace {

// ZIP numbers are little-endian: 0x0403 is written as the bytes 03 04.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Lowest byte first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark that opens a local file
// header.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits ask zlib for bare deflate data without its own header and checksum, which
  // is the form ZIP stores. raw_inflate has to pass the same -15.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can reach with these settings, so one deflate
  // call with Z_FINISH is enough and no output loop is needed. It depends on the initialised
  // stream, so it comes after deflateInit2.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound to the bytes really written; leftover zeros would
  // otherwise be counted in the entry's stored size.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the other
// half. at() throws std::out_of_range when a position lies past the data, so a truncated archive
// ends in an exception.
std::uint16_t get16(const std::string& data, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data.at(pos)) |
                                    (static_cast<unsigned char>(data.at(pos + 1)) << 8));
}

// Widened before the shift, because a 16-bit value would be promoted to int and a high half from
// 0x8000 up would reach the sign bit.
std::uint32_t get32(const std::string& data, std::size_t pos) {
  return get16(data, pos) | (static_cast<std::uint32_t>(get16(data, pos + 2)) << 16);
}

std::string raw_inflate(const std::string& data) {
  z_stream stream{};
  inflateInit2(&stream, -15);
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  // Runs until zlib reports something other than Z_OK. Z_STREAM_END is the good ending; input that
  // is cut short makes no more progress, yields Z_BUF_ERROR and is reported as bad data below.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Appended before the status is tested again, since the call that returns Z_STREAM_END can
    // still deliver bytes.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  // Released before the check, so the zlib state is freed on the failing path too.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("bad deflate data");
  return out;
}

}  // namespace

// Takes the entries in central directory order, duplicates included, and trusts that directory for
// sizes and offsets. The CRC is returned as recorded and not compared with the content.
std::vector<StoredEntry> read_stored_entries(const fs::path& path) {
  const std::string data = read_file(path);
  // The end record closes the archive, so the search runs backwards; a forward search could stop
  // at the same four bytes inside an entry's data.
  const std::size_t end = data.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory in " + path.string());
  // In the end record, offset 10 holds the total number of entries and offset 16 the start of the
  // central directory.
  const std::uint16_t count = get16(data, end + 10);
  std::size_t pos = get32(data, end + 16);
  std::vector<StoredEntry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (get32(data, pos) != 0x02014b50) throw std::runtime_error("bad central directory in " + path.string());
    StoredEntry entry;
    entry.flags = get16(data, pos + 8);
    entry.method = get16(data, pos + 10);
    entry.dos_time = get16(data, pos + 12);
    entry.dos_date = get16(data, pos + 14);
    entry.crc = get32(data, pos + 16);
    const std::uint32_t compressed_size = get32(data, pos + 20);
    const std::uint16_t name_length = get16(data, pos + 28);
    const std::uint16_t extra_length = get16(data, pos + 30);
    const std::uint16_t comment_length = get16(data, pos + 32);
    const std::uint32_t local = get32(data, pos + 42);
    entry.name = data.substr(pos + 46, name_length);
    // A local header has 30 fixed bytes, then name and extra field. Both lengths are read from the
    // local header because its extra field can differ from the central one, as it does when
    // write_zip gets local_extra. For a header at 0 with the name word/document.xml (17 bytes) and
    // no extra, the data starts at 47.
    const std::size_t start = local + 30 + get16(data, local + 26) + get16(data, local + 28);
    entry.compressed = data.substr(start, compressed_size);
    // Method 8 is deflate; data under another method number is returned as stored.
    entry.content = entry.method == 8 ? raw_inflate(entry.compressed) : entry.compressed;
    entries.push_back(std::move(entry));
    // The next record follows 46 fixed bytes and three variable fields. Leaving one out would put
    // pos in the wrong place and fail the signature check in the next round.
    pos += 46 + name_length + extra_length + comment_length;
  }
  return entries;
}

// Searches from the back, so the last of several entries with the same name wins. All entries are
// unpacked first, so a broken one makes the lookup fail even when another was asked for.
std::string entry_content(const fs::path& path, const std::string& name) {
  const auto entries = read_stored_entries(path);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->name == name) return it->content;
  }
  throw std::runtime_error("no entry " + name + " in " + path.string());
}

// Local records collect in body and directory records in central, in step, so that the directory
// can be appended once its offset is known. Flags, times and names are written as given, which
// lets tests make unusual archives.
void write_zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
  std::string body;
  std::string central;
  // Where an entry's data is and what it holds, as both headers record it.
  struct Data {
    std::uint32_t offset, crc, stored_size, size;
    std::uint16_t method;
  };
  // Gets one element for each entry, including those that reuse data, so its indexes match those
  // of entries and same_data_as can refer to either kind.
  std::vector<Data> written;
  // The fields both records share, from the flags to the name's length.
  const auto put_shared = [](std::string& out, const ZipEntrySpec& entry, const Data& data) {
    put16(out, entry.flags);
    put16(out, data.method);
    put16(out, entry.dos_time);
    put16(out, entry.dos_date);
    put32(out, data.crc);
    put32(out, data.stored_size);
    put32(out, data.size);
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
  };
  for (const auto& entry : entries) {
    // Such an entry gets a directory record but no local one: it points at the local record of an
    // earlier entry. at() throws when the index names this entry or a later one.
    if (entry.same_data_as >= 0) {
      written.push_back(written.at(static_cast<std::size_t>(entry.same_data_as)));
      // Changes this entry's copy, not the source's. A shift other than 0 makes the directory
      // point that many bytes away from the real local header.
      written.back().offset += entry.shift;
    } else {
      const std::string stored = entry.deflate ? raw_deflate(entry.content) : entry.content;
      // The offset is body's size before the header is appended, so this must come before the
      // writes to body. The CRC and the second size describe the unpacked content, the first size
      // the bytes stored.
      const Data data{static_cast<std::uint32_t>(body.size()),
                      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                                       static_cast<uInt>(entry.content.size()))),
                      static_cast<std::uint32_t>(stored.size()), static_cast<std::uint32_t>(entry.content.size()),
                      static_cast<std::uint16_t>(entry.deflate ? 8 : 0)};
      written.push_back(data);
      put32(body, 0x04034b50);
      put16(body, 20);
      put_shared(body, entry, data);
      put16(body, static_cast<std::uint16_t>(entry.local_extra.size()));
      body += entry.name;
      body += entry.local_extra;
      body += stored;
    }
    const Data& data = written.back();
    put32(central, 0x02014b50);
    // The high byte 3 marks the entry as made on Unix, which is why the upper half of the external
    // attributes below is read as a file mode. The low byte 20 stands for ZIP version 2.0.
    put16(central, (3 << 8) | 20);
    put16(central, 20);
    put_shared(central, entry, data);
    // Extra length, comment length, disk number and internal attributes are all zero. The extra
    // length stays zero even when the local header has an extra field.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // Octal 0100644 is a regular file that its owner can write and others can read.
    put32(central, 0100644u << 16);
    put32(central, data.offset);
    central += entry.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(entries.size()));
  put16(end, static_cast<std::uint16_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  // The directory starts right where body ends, because the file is written as body, central, end.
  put32(end, static_cast<std::uint32_t>(body.size()));
  put16(end, 0);
  write_file(path, body + central + end);
}

// The body lands inside a run, so it must be run content such as w:t, w:pict or w:drawing. The
// root declares w, v, o and r; other prefixes have to be declared by the fragment itself, as
// drawing_graphic does for wp and a.
std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body><w:p><w:r>" +
         body + "</w:r></w:p></w:body></w:document>";
}

std::string vml_picture(const std::string& style) {
  return "<w:pict><v:shapetype id=\"_x0000_t75\" coordsize=\"21600,21600\"></v:shapetype>"
         "<v:shape id=\"_x0000_i1025\" type=\"#_x0000_t75\" style=\"" +
         style + "\"><v:imagedata r:id=\"rId4\" o:title=\"\"/></v:shape></w:pict>";
}

// Names in media are full archive paths. Each picture's bytes include its name, so no two
// differently named ones are equal, and they are stored uncompressed. No relationships part is
// written for the main document; write_docx_with_parts does that.
void write_docx(const fs::path& path, const std::string& main_part, const std::vector<std::string>& media) {
  std::vector<ZipEntrySpec> entries = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
      {"word/document.xml", main_part},
  };
  for (const auto& name : media) entries.push_back({name, "\x89PNG picture bytes " + name, false});
  write_zip(path, entries);
}

// The sizes are in EMU, 914400 to the inch, so cx 1828800 is two inches wide. The uri tells a
// reader what kind of content the graphic holds.
std::string drawing_graphic(std::int64_t cx, std::int64_t cy, const std::string& uri, const std::string& graphic) {
  const std::string size = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
  return "<w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent " +
         size +
         "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"1\" name=\"Graphic 1\"/>"
         "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData uri=\"" +
         uri + "\">" + graphic + "</a:graphicData></a:graphic></wp:inline></w:drawing>";
}

// Builds the inline form first and rewrites its text when an anchored one is wanted. The size
// appears twice, in wp:extent and in a:ext, both unrotated. rot counts 60000ths of a degree, so
// 5400000 is a quarter turn; 0 leaves the attribute out.
std::string drawing_picture(std::int64_t cx, std::int64_t cy, bool anchored, std::int64_t rot) {
  const std::string size = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
  const std::string xfrm = rot != 0 ? "<a:xfrm rot=\"" + std::to_string(rot) + "\">" : "<a:xfrm>";
  const std::string picture =
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
      "<pic:cNvPr id=\"0\" name=\"image1.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId9\"/>"
      "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr>" +
      xfrm + "<a:off x=\"0\" y=\"0\"/><a:ext " + size +
      "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>";
  std::string drawing = drawing_graphic(cx, cy, "http://schemas.openxmlformats.org/drawingml/2006/picture", picture);
  if (anchored) {
    // 10 is the length of "<wp:inline" and 12 below that of "</wp:inline>". Both depend on the
    // exact text drawing_graphic writes, so a change there has to be matched here.
    drawing.replace(drawing.find("<wp:inline"), 10, "<wp:anchor behindDoc=\"0\" simplePos=\"0\"");
    drawing.insert(drawing.find("<wp:extent"),
                   "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\">"
                   "<wp:posOffset>0</wp:posOffset></wp:positionH>");
    drawing.replace(drawing.find("</wp:inline>"), 12, "</wp:anchor>");
  }
  return drawing;
}

// Declares every prefix on the root, unlike document_xml, so fragments may use mc, wp, a, pic and
// wps without declaring them. mc:Ignorable lets a reader that doesn't know wps skip its content.
std::string declared_document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
         "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
         "mc:Ignorable=\"wps\"><w:body><w:p><w:r>" +
         body + "</w:r></w:p></w:body></w:document>";
}

// Plain text replacement, so a namespace is also changed where it is a graphicData uri or the
// start of a relationship type. The VML, Office and markup-compatibility names are not in the
// table and stay.
std::string with_strict_names(std::string xml) {
  static const std::pair<std::string, std::string> kNames[] = {
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
       "http://purl.oclc.org/ooxml/wordprocessingml/main"},
      {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
       "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"},
      {"http://schemas.openxmlformats.org/drawingml/2006/picture", "http://purl.oclc.org/ooxml/drawingml/picture"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
       "http://purl.oclc.org/ooxml/officeDocument/relationships"},
  };
  for (const auto& [transitional, strict] : kNames) {
    // The search can resume at the same position because no strict name contains the transitional
    // one it replaces.
    for (std::size_t at = xml.find(transitional); at != std::string::npos; at = xml.find(transitional, at))
      xml.replace(at, transitional.size(), strict);
  }
  return xml;
}

// Rewrites start tags, end tags and the declaration. With from "w" and an empty to, <w:p> becomes
// <p> and xmlns:w= becomes xmlns=, the default namespace. Attributes such as w:val keep their
// prefix.
std::string renamed_prefix(std::string xml, const std::string& from, const std::string& to) {
  const std::string written = to.empty() ? "" : to + ":";
  const std::pair<std::string, std::string> kForms[] = {
      {"<" + from + ":", "<" + written},
      {"</" + from + ":", "</" + written},
      {"xmlns:" + from + "=", to.empty() ? "xmlns=" : "xmlns:" + to + "="}};
  for (const auto& [old_form, new_form] : kForms) {
    // Continues after the inserted text, so the loop ends even when the new form contains the old
    // one, as when from and to are equal.
    for (std::size_t at = xml.find(old_form); at != std::string::npos; at = xml.find(old_form, at + new_form.size()))
      xml.replace(at, old_form.size(), new_form);
  }
  return xml;
}

// Uses a v:image element in place of v:shape, and names the picture through r:pict instead of
// r:id.
std::string vml_image(const std::string& style) {
  return "<w:pict><v:image id=\"_x0000_i1026\" style=\"" + style + "\"><v:imagedata r:pict=\"rId4\" o:title=\"\"/>" +
         "</v:image></w:pict>";
}

// ShapeID repeats the shape's id, which is how the embedded object is tied to its preview picture;
// change both together.
std::string ole_in_pict(const std::string& style) {
  return "<w:pict><v:shape id=\"_x0000_i1027\" type=\"#_x0000_t75\" style=\"" + style +
         "\"><v:imagedata r:id=\"rId5\" o:title=\"\"/></v:shape><o:OLEObject Type=\"Embed\" ProgID=\"Excel.Sheet.12\" "
         "ShapeID=\"_x0000_i1027\" DrawAspect=\"Content\" ObjectID=\"_1700000000\" r:id=\"rId6\"/></w:pict>";
}

// The shape is marked as a text box in just one of two ways: by the type _x0000_t202 or by a
// v:textbox child. Either way it also carries image data, so each mark can be tested alone.
std::string vml_text_box_with_image(const std::string& style, bool by_type) {
  return std::string("<w:pict><v:shape id=\"Text Box 2\" ") + (by_type ? "type=\"#_x0000_t202\" " : "") + "style=\"" +
         style + "\"><v:imagedata r:id=\"rId7\" o:title=\"paper\"/>" +
         (by_type ? ""
                  : "<v:textbox><w:txbxContent><w:p><w:r><w:t>note</w:t></w:r></w:p></w:txbxContent></v:textbox>") +
         "</v:shape></w:pict>";
}

// The requirement is a namespace prefix, which the surrounding document must declare;
// declared_document_xml does so for wps.
std::string alternate_content(const std::string& requirement, const std::string& choice, const std::string& fallback) {
  return "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
         "<mc:Choice Requires=\"" +
         requirement + "\">" + choice + "</mc:Choice><mc:Fallback>" + fallback + "</mc:Fallback></mc:AlternateContent>";
}

// A graphic that isn't a picture: its content refers to a part by relationship id, with the r
// prefix taken from the surrounding document. The cx prefix in the XML has nothing to do with the
// width parameter.
std::string chart_drawing(long cx, long cy) {
  return drawing_graphic(cx, cy, "http://schemas.microsoft.com/office/drawing/2014/chartex",
                         "<cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" "
                         "r:id=\"rId8\"/>");
}

std::string ink_drawing(long cx, long cy) {
  return drawing_graphic(cx, cy, "http://schemas.microsoft.com/office/drawing/2016/ink",
                         "<aink:inkPart xmlns:aink=\"http://schemas.microsoft.com/office/drawing/2016/ink\" "
                         "r:id=\"rId8\"/>");
}

// The original size is in twentieths of a point, 3 by 1.5 inches, and stays the same whatever
// style says. In a file from write_docx_with_parts, rId9 is the built-in image and rId10 the first
// listed part.
std::string embedded_spreadsheet(const std::string& style) {
  return "<w:object w:dxaOrig=\"4320\" w:dyaOrig=\"2160\"><v:shape id=\"_x0000_i1028\" type=\"#_x0000_t75\" "
         "style=\"" +
         style +
         "\"><v:imagedata r:id=\"rId9\" o:title=\"\"/></v:shape><o:OLEObject Type=\"Embed\" "
         "ProgID=\"Excel.Sheet.12\" ShapeID=\"_x0000_i1028\" r:id=\"rId10\"/></w:object>";
}

// A picture larger than a Letter page, centred on the margins, whose negative z-index puts it
// behind the text.
std::string watermark() {
  return "<w:pict><v:shape id=\"PowerPlusWaterMarkObject1\" o:spid=\"_x0000_s2049\" type=\"#_x0000_t75\" "
         "style=\"position:absolute;margin-left:0;margin-top:0;width:16in;height:12in;z-index:-251657216;"
         "mso-position-horizontal:center;mso-position-horizontal-relative:margin;mso-position-vertical:center;"
         "mso-position-vertical-relative:margin\" o:allowincell=\"f\"><v:imagedata r:id=\"rId1\" o:title=\"draft\" "
         "gain=\"19661f\" blacklevel=\"22938f\"/></v:shape></w:pict>";
}

std::string header_xml(const std::string& content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:p><w:r>" +
         content + "</w:r></w:p></w:hdr>";
}

// Relationship ids follow the order of parts: the first gets rId10, the second rId11, and so on,
// so the main part's XML must use these numbers. rId9 is taken by the image.
void write_docx_with_parts(const fs::path& path, const std::string& main_part, const std::vector<RelatedPart>& parts,
                           const std::string& main_name) {
  const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string main_rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<ZipEntrySpec> entries = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"" +
           relationships + "officeDocument\" Target=\"" + main_name + "\"/></Relationships>"},
      {main_name, main_part},
  };
  // The image every drawing_picture names.
  main_rels += "<Relationship Id=\"rId9\" Type=\"" + relationships + "image\" Target=\"media/image1.png\"/>";
  int id = 10;
  for (const RelatedPart& part : parts) {
    main_rels += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + relationships + part.type +
                 "\" Target=\"" + part.target + "\"/>";
    // A part that isn't present still gets its relationship and uses up an id, which leaves a
    // reference to a missing target. Parts go under word/ whatever main_name is.
    if (part.present) entries.push_back({"word/" + part.target, part.content});
  }
  main_rels += "</Relationships>";
  const std::size_t slash = main_name.rfind('/');
  // word/document.xml gives word/_rels/document.xml.rels. Without a slash, rfind returns npos, and
  // npos + 1 wraps to 0, so the folder part is empty and the whole name is kept.
  entries.push_back({main_name.substr(0, slash + 1) + "_rels/" + main_name.substr(slash + 1) + ".rels", main_rels});
  entries.push_back({"word/media/image1.png", "\x89PNG picture bytes", false});
  write_zip(path, entries);
}

// Binary mode keeps Windows from translating line ends, which would corrupt archives and hide \r\n
// differences. An empty file gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check covers both steps, since a stream that failed to open also fails the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Stored without compression so that the text can be found in the raw bytes. The replacement has
// the same length, so sizes and offsets still hold and the recorded CRC is what no longer matches.
void write_damaged_docx(const fs::path& path) {
  const std::string main_part = document_xml("<w:t>ABC</w:t>");
  write_zip(path, {{"word/document.xml", main_part, false}});
  std::string bytes = read_file(path);
  bytes.replace(bytes.find("ABC"), 3, "XYZ");
  write_file(path, bytes);
}

// Turns "[12:34:56] done" into "done", so output can be compared whatever the time of the run.
std::string without_stamps(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] )"), "");
}

// Runs the tool inside this process. The current folder belongs to the whole process, so runs with
// a working_dir must not overlap with other code that uses relative paths. An empty working_dir
// leaves the folder alone.
CommandResult run_cli(const std::vector<std::string>& args, const std::string& input, const fs::path& working_dir,
                      std::stop_token stop) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> argv = {"dorvanel-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path previous = fs::current_path();
  if (!working_dir.empty()) fs::current_path(working_dir);
  const cli::ExitCode code = cli::run_command_line(argv, cli::Console{in, out, err}, stop);
  fs::current_path(previous);
  return CommandResult{static_cast<int>(code), out.str(), err.str()};
}

#ifdef _WIN32
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows. Before a quote each is doubled and one more
    // escapes the quote, so one backslash and a quote become three backslashes and a quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE open_inherited(const fs::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable. CreateProcessW must also be told to inherit handles, or the
  // child couldn't use it as a standard stream.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace
#endif

// Runs the built program as a process of its own. Files in place of pipes mean that large output
// can't block the child while this side waits for it to finish.
CommandResult run_cli_program(const std::vector<std::string>& args, const std::string& input) {
  TempDir io;
  const fs::path in_path = io / "in";
  const fs::path out_path = io / "out";
  const fs::path err_path = io / "err";
  write_file(in_path, input);
  CommandResult result;

#ifdef _WIN32
  std::string program = DORVANEL_CLI_PATH;
  // Built on Linux and run under Wine, the program's path is a Unix one:
  // Wine's drive Z: is the root folder.
  if (!program.empty() && program.front() == '/') program = "Z:" + program;
  const std::wstring program_path = utf8_to_path(program).wstring();
  std::wstring command_line = quoted(program_path);
  for (const std::string& arg : args) command_line += L" " + quoted(utf8_to_path(arg).wstring());
  const HANDLE in = open_inherited(in_path, GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = open_inherited(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = open_inherited(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line buffer, so it gets the string's own writable
  // data.
  const bool started = CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // Stays 127 when the program can't be started, the same code the Unix branch gives when execv
  // fails.
  DWORD code = 127;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Closed before io goes out of scope, since Windows wouldn't let the folder be removed with
  // these files still open in this way.
  for (const HANDLE handle : {in, out, err}) CloseHandle(handle);
  result.exit_code = static_cast<int>(code);
#else
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string program = DORVANEL_CLI_PATH;
    argv.push_back(program.data());
    // execv takes pointers to non-const characters, so the arguments are copied. The loop below
    // binds by reference; pointers into per-iteration copies would dangle.
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached just when execv fails. _exit ends the child without running the parent's exit
    // handlers or flushing its copied stream buffers a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal is reported as 128 plus the signal number, as shells do: signal 11
  // gives 139.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace dorvanel::testing
