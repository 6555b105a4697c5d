// The sizing rules of the all-pictures mode and the plan a run makes before
// it writes: what it decides for each picture, the JSON a program reads,
// and that a resize then writes exactly what the plan said.

#include "resize/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/zip_archive.hpp"
#include "inspect/pictures.hpp"
#include "resize/batch_run.hpp"
#include "resize/package_rewrite.hpp"
#include "support/fixtures.hpp"
#include "support/json_reader.hpp"
#include "support/recording_events.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::drawing_graphic;
using testing::drawing_picture;
using testing::TempDir;

// EMU in a centimetre; sizes in the plan are in EMU.
constexpr std::int64_t kCm = 360000;
// EMU in a twip, the unit of page and cell widths: 914400 / 1440 = 635.
constexpr std::int64_t kTwip = 635;

// Binds w, v, o, r and mc only. DrawingML prefixes such as wp, a and pic are not bound here, so
// the markup passed as the body has to declare them itself.
std::string main_part(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
         body + "</w:body></w:document>";
}

std::string paragraph(const std::string& content) { return "<w:p><w:r>" + content + "</w:r></w:p>"; }

// The width is in twips, as type dxa says: 2880 is two inches, or 1828800 EMU, which is less than
// the 10 cm the cases ask for.
std::string table_cell(int twips, const std::string& content) {
  return "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(twips) + "\" w:type=\"dxa\"/></w:tcPr>" +
         paragraph(content) + "</w:tc></w:tr></w:tbl>";
}

// The empty wps:bodyPr leaves the insets at their default of 91440 EMU on each side. A box 2000000
// wide therefore has 1817120 for its content.
std::string text_box(long cx, long cy, const std::string& content) {
  return drawing_graphic(
      cx, cy, "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
      "<wps:wsp><wps:txbx><w:txbxContent>" + paragraph(content) + "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>");
}

// A letter page with one-inch margins, in `columns` columns half an inch
// apart: 6.5 inches of text in all.
std::string section(int columns) {
  // Page less margins is 12240 - 2880 = 9360 twips. With two columns one gap of 720 is taken off
  // and the rest halved, which gives 4320 twips, or three inches, for each.
  return "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
         "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:gutter=\"0\"/>"
         "<w:cols w:num=\"" +
         std::to_string(columns) + "\" w:space=\"720\"/></w:sectPr>";
}

// The choice draws a chart and the fallback a picture of the same size. Only the fallback is
// expected in the plan, listed as not being a picture to resize. The cx prefix is bound on the
// chart element itself.
std::string chart_with_fallback(long cx, long cy) {
  return "<mc:AlternateContent><mc:Choice Requires=\"cx1\">" +
         drawing_graphic(cx, cy, "http://schemas.microsoft.com/office/drawing/2014/chartex",
                         "<cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" "
                         "r:id=\"rId5\"/>") +
         "</mc:Choice><mc:Fallback>" + drawing_picture(cx, cy) + "</mc:Fallback></mc:AlternateContent>";
}

// No height is given, so it follows from the proportions: 5 by 2 cm at a width of 10 becomes 10 by
// 4.
ResizeTarget fixed(double width_cm) { return ResizeTarget{width_cm, std::nullopt, Unit::centimetre}; }

// The plan of one document, as `plan` makes it.
DocumentPlan plan_of(const fs::path& document, const ResizeTarget& target) {
  // The tests that write or plan the document directly use the same three values; a plan made with
  // others could not be compared with their results.
  const ResizeOptions options{false, true, true};
  testing::RecordingEvents events;
  plan_files(document.parent_path(), {document}, target, options, events);
  // The plan arrives as an event, not as a return value. If none was sent, at throws and the test
  // fails there.
  return events.all<DocumentPlanned>().at(0).plan;
}

// What a picture comes to, in brief.
struct Expected {
  Where where;
  // False for an object that is listed but is not an ordinary picture, such as a chart's fallback.
  // It differs from resize: a logo in a header is a picture and still keeps its size.
  bool picture;
  bool resize;
  // Not only for pictures that are kept: one resized to less than the target has resize true and
  // the reason capped.
  std::optional<PlanReason> reason;
  // For a picture that is kept, this is the size it already has.
  Extent after;
};

struct RuleCase {
  const char* name;
  std::string body;
  // Further parts of the package, each given as file name, kind and content; empty when the body
  // is the whole case.
  std::vector<testing::RelatedPart> parts;
  ResizeTarget target;
  std::vector<Expected> expected;
};

// Starts from the default rules and lets the case change what it is about, so a case states only
// how it departs from them.
SizingRules with(const std::function<void(SizingRules&)>& change) {
  SizingRules rules;
  change(rules);
  return rules;
}

// The width is still set when the rules choose another mode, but does not decide the size there:
// the scale case passes 0, and the fit case passes 10 and expects the column's width.
ResizeTarget ruled(double width_cm, const SizingRules& rules) {
  ResizeTarget target = fixed(width_cm);
  target.rules = rules;
  return target;
}

// The order is part of the contract, since the JSON test takes cases 0 and 9 by index. New cases
// belong at the end. The first two share one header: while headers are excluded the logo's reason
// is header_footer, and once they are included it is small, so the place is reported ahead of the
// size.
std::vector<RuleCase> rule_cases() {
  const std::string logo = drawing_picture(122400, 237600);  // 0.34 × 0.66 cm
  // The 5 to 2 proportion is why the expected heights are two fifths of the width, for example
  // 1828800 * 2 / 5 = 731520 in the table cell.
  const std::string photo = drawing_picture(5 * kCm, 2 * kCm);
  const std::string header = testing::header_xml(logo);
  // Half of 5 by 2 cm is 900000 by 360000 EMU, which the case writes as 5 * kCm / 2 and kCm.
  SizingRules scale_half;
  scale_half.mode = SizeMode::scale;
  scale_half.scale_percent = 50;
  // The six-inch picture comes down to the column and its height is halved with it; the 5 cm one
  // is already narrower and is not enlarged to fill the column.
  SizingRules fit;
  fit.mode = SizeMode::fit_text_width;
  // This comes to 4320 twips, or 2743200 EMU. The division is exact, so no rounding enters the
  // expected size.
  const std::int64_t column = (6 * 1440 + 720 - 720) / 2 * kTwip;  // (6.5 in less the spacing) / 2
  return {
      {"a logo in a header keeps its size, the body's picture gets the target",
       paragraph(photo),
       {{"header1.xml", "header", header}},
       fixed(10),
       {{Where::body, true, true, std::nullopt, {10 * kCm, 4 * kCm}},
        {Where::header, true, false, PlanReason::header_footer, {122400, 237600}}}},
      {"with headers and footers, the logo is still under the smallest size",
       paragraph(photo),
       {{"header1.xml", "header", header}},
       ruled(10, with([](SizingRules& r) { r.headers_footers = true; })),
       {{Where::body, true, true, std::nullopt, {10 * kCm, 4 * kCm}},
        {Where::header, true, false, PlanReason::small, {122400, 237600}}}},
      {"a one-pixel spacer keeps its size",
       paragraph(drawing_picture(9525, 9525)),
       {},
       fixed(10),
       {{Where::body, true, false, PlanReason::small, {9525, 9525}}}},
      {"without the smallest size, the spacer is resized too",
       paragraph(drawing_picture(9525, 9525)),
       {},
       ruled(10, with([](SizingRules& r) { r.min_size_emu = 0; })),
       {{Where::body, true, true, std::nullopt, {10 * kCm, 10 * kCm}}}},
      {"a picture in a narrower table cell ends at the cell's width",
       table_cell(2880, photo),
       {},
       fixed(10),
       {{Where::table, true, true, PlanReason::capped, {2880 * kTwip, 2880 * kTwip * 2 / 5}}}},
      {"a picture in a narrower text box ends at the box's width, less its insets",
       paragraph(text_box(2000000, 800000, photo)),
       {},
       fixed(10),
       {{Where::text_box, true, true, PlanReason::capped, {2000000 - 182880, (2000000 - 182880) * 2 / 5}}}},
      {"fit to a column of a two-column section; a narrower picture keeps its size",
       paragraph(drawing_picture(6 * 914400, 3 * 914400)) + paragraph(photo) + section(2),
       {},
       ruled(10, fit),
       {{Where::body, true, true, std::nullopt, {column, column / 2}},
        {Where::body, true, false, PlanReason::at_size, {5 * kCm, 2 * kCm}}}},
      {"only shrinking: the small picture would grow, the large one shrinks",
       paragraph(photo) + paragraph(drawing_picture(15 * kCm, 6 * kCm)),
       {},
       ruled(10, with([](SizingRules& r) { r.shrink_only = true; })),
       {{Where::body, true, false, PlanReason::would_grow, {5 * kCm, 2 * kCm}},
        {Where::body, true, true, std::nullopt, {10 * kCm, 4 * kCm}}}},
      {"scale 50 halves every picture",
       paragraph(photo),
       {},
       ruled(0, scale_half),
       {{Where::body, true, true, std::nullopt, {5 * kCm / 2, kCm}}}},
      {"a chart's fallback picture is listed and kept",
       paragraph(chart_with_fallback(5 * kCm, 3 * kCm)),
       {},
       fixed(10),
       {{Where::body, false, false, PlanReason::chart_fallback, {5 * kCm, 3 * kCm}}}},
      {"a picture in a comment is listed and kept",
       paragraph(photo),
       {{"comments.xml", "comments", testing::header_xml(photo)}},
       fixed(10),
       {{Where::body, true, true, std::nullopt, {10 * kCm, 4 * kCm}},
        {Where::comment, true, false, PlanReason::comment, {5 * kCm, 2 * kCm}}}},
  };
}

// The case's document, written in `dir`.
fs::path write_case(const TempDir& dir, const RuleCase& c) {
  // The file lives as long as the caller's TempDir, so the directory must outlast each use of the
  // returned path.
  const fs::path document = dir / "a.docx";
  testing::write_docx_with_parts(document, main_part(c.body), c.parts);
  return document;
}

TEST(SizingRules, DecideEachPicture) {
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path document = write_case(dir, c);
    const DocumentPlan plan = plan_of(document, c.target);
    // Stops the case before the loop would index past the shorter list.
    ASSERT_EQ(plan.pictures.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Adds the picture's index to the case name in a failure message.
      SCOPED_TRACE(i);
      const PlannedPicture& got = plan.pictures[i];
      const Expected& want = c.expected[i];
      EXPECT_EQ(got.where, want.where);
      EXPECT_EQ(got.picture, want.picture);
      EXPECT_EQ(got.resize, want.resize);
      EXPECT_EQ(got.reason, want.reason);
      // One EMU either way is allowed, because a size worked out from centimetres or proportions
      // may be rounded differently from the integer arithmetic in the table.
      EXPECT_LE(std::llabs(got.after.cx - want.after.cx), 1) << got.after.cx;
      EXPECT_LE(std::llabs(got.after.cy - want.after.cy), 1) << got.after.cy;
      // No tolerance here: a picture that is kept must not move by even one EMU.
      if (!got.resize) {
        EXPECT_EQ(got.after, got.before);
      }
    }
  }
}

// Whatever the rules, the resize that follows the plan leaves every
// picture the plan resizes at the plan's size, and every other as it was.
TEST(SizingRules, AResizeWritesExactlyThePlan) {
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path document = write_case(dir, c);
    // The plan has to be made first, since process_files changes the document it describes.
    const DocumentPlan plan = plan_of(document, c.target);
    testing::RecordingEvents events;
    const ResizeOptions options{false, true, true};
    process_files(dir.path(), {document}, c.target, options, events);
    // The sizes the document now has, part by part, in order.
    std::vector<Extent> now;
    // Each part is read once, on the first picture planned in it. This relies on the plan listing
    // a part's pictures together: a part that came up again later would be added twice, and the
    // size check below would fail.
    std::string last_part;
    for (const PlannedPicture& planned : plan.pictures) {
      if (planned.part == last_part) continue;
      last_part = planned.part;
      // The content is a temporary, which is fine because only offsets and sizes are taken from
      // the result.
      const PartPictures found = find_pictures(testing::entry_content(document, planned.part));
      // Pictures and kept objects in the part's order, as the plan lists them.
      std::vector<std::pair<std::size_t, Extent>> objects;
      for (const Picture& p : found.pictures) objects.emplace_back(p.element.begin, p.size);
      // A kept object may have no size. It then stands as an empty Extent, which is also what the
      // plan's size for it has to equal.
      for (const KeptObject& k : found.kept) objects.emplace_back(k.element.begin, k.size.value_or(Extent{}));
      // The search returns pictures and kept objects in separate lists. Sorting by where each
      // element begins restores document order, so that index i means the same object in both
      // lists.
      std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& object : objects) now.push_back(object.second);
    }
    ASSERT_EQ(now.size(), plan.pictures.size());
    // Compared exactly, unlike the rule table: the plan's size is a statement of what gets
    // written, so rounding must already be in it.
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], plan.pictures[i].after) << i;
  }
}

// A resize plans for its edits and counts alone, and comes to the same
// ones as the plan a preview lists picture by picture.
TEST(SizingRules, AResizePlansTheEditsAndCountsAPreviewLists) {
  // Nothing is written here, so both plans can be made from one open package.
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path document = write_case(dir, c);
    const ZipReader package(document);
    const ResizeOptions options{false, true, true};
    // The level of detail is the only thing that varies between the two calls, so a difference in
    // the results can come from nothing else.
    const auto plan_with = [&](PlanDetail detail) {
      return plan_package(package, document, {}, c.target, options, {}, detail).plan;
    };
    const DocumentPlan listed = plan_with(PlanDetail::every_picture);
    const DocumentPlan counted = plan_with(PlanDetail::counts);
    // The parts hold the edits themselves, so this equality means both plans would write the same
    // text.
    EXPECT_EQ(counted.parts, listed.parts);
    EXPECT_EQ(counted.outcome, listed.outcome);
    EXPECT_EQ(counted.vml_changed, listed.vml_changed);
    EXPECT_EQ(counted.drawingml_changed, listed.drawingml_changed);
    // Each case holds at least one object to list. An empty list here would mean that the detail
    // setting had no effect.
    EXPECT_FALSE(listed.pictures.empty());
    EXPECT_TRUE(counted.pictures.empty());
  }
}

// A resize given the plans made before it writes them for the documents
// unchanged since; one saved meanwhile is planned again, and the log says
// so.
TEST(SizingRules, AResizeAfterAPreviewWritesThePreviewsPlan) {
  TempDir dir;
  const fs::path kept = dir / "kept.docx";
  const fs::path saved = dir / "saved.docx";
  // Both documents start out identical; only what happens to them between plan and resize tells
  // them apart.
  for (const fs::path& document : {kept, saved}) {
    testing::write_docx_with_parts(document, main_part(paragraph(drawing_picture(5 * kCm, 2 * kCm))), {});
  }
  const ResizeOptions options{false, true, true};
  testing::RecordingEvents planning;
  plan_files(dir.path(), {kept, saved}, fixed(10), options, planning);
  PlannedDocuments plans;
  for (const DocumentPlanned& planned : planning.all<DocumentPlanned>()) {
    // Plans are keyed by the path in its native form, so lookups have to use native() as well.
    plans.emplace(planned.plan.document.native(), planned.plan);
  }
  ASSERT_EQ(plans.size(), 2u);
  // A plan that says something else than the rules would now: the kept
  // document is written as planned, not planned again.
  plans.at(kept.native()).parts.at(0).edits.at(0).text = "1234567";
  // The new picture is 6 by 2 cm where the plan saw 5 by 2, so the plan held for this document no
  // longer fits it.
  testing::write_docx_with_parts(saved, main_part(paragraph(drawing_picture(6 * kCm, 2 * kCm))), {});
  testing::RecordingEvents events;
  // The plans are passed by pointer and must stay alive until the call returns.
  process_files(dir.path(), {kept, saved}, fixed(10), options, events, {}, {.planned = &plans});
  // Exactly one event, for the saved document. One for the kept document would mean that its plan
  // had been thrown away.
  EXPECT_EQ(events.all<DocumentReplanned>(), std::vector<DocumentReplanned>{DocumentReplanned{saved}});
  // The altered number is found in the file, which a fresh plan from the rules could not have
  // produced.
  EXPECT_NE(testing::entry_content(kept, "word/document.xml").find("cx=\"1234567\""), std::string::npos);
  // The height tells the plans apart: 3600000 * 2 / 6 = 1200000 for the new picture, where the old
  // plan's proportions would have given 1440000.
  EXPECT_NE(testing::entry_content(saved, "word/document.xml").find("cx=\"3600000\" cy=\"1200000\""),
            std::string::npos);
}

// `plan --format=json` is the schema programs read: every key, every type,
// every value from its set.
TEST(SizingRules, ThePlansJsonFollowsItsSchema) {
  TempDir dir;
  // Four files for the four outcomes: a.docx is resized, b.docx holds only a chart's fallback and
  // stays unchanged, c.docx is no package and is skipped, d.docx is damaged and fails. Case 0 also
  // gives a.docx a header, so its list holds a kept picture next to a resized one.
  testing::write_docx_with_parts(dir / "a.docx", main_part(rule_cases()[0].body), rule_cases()[0].parts);
  testing::write_docx_with_parts(dir / "b.docx", main_part(rule_cases()[9].body), {});
  testing::write_file(dir / "c.docx", "no package");
  testing::write_damaged_docx(dir / "d.docx");
  const testing::CommandResult result =
      testing::run_cli({"plan", "--dir", dir.path().string(), "--width", "10", "--all-pictures", "--format=json"});
  EXPECT_EQ(result.exit_code, 1) << result.err;  // d.docx cannot be read
  const testing::JsonValue json = testing::JsonReader::read(result.out);
  // The top level has the one key, documents; another one beside it would change the schema.
  ASSERT_EQ(json.object().size(), 1u);
  const testing::JsonArray& documents = json["documents"].array();
  ASSERT_EQ(documents.size(), 4u);
  const std::set<std::string> outcomes = {"resize", "unchanged", "skip", "fail"};
  const std::set<std::string> wheres = {"body",   "table",    "textbox", "header",
                                        "footer", "footnote", "endnote", "comment"};
  const std::set<std::string> reasons = {"small",          "would_grow",      "header_footer", "at_size",  "capped",
                                         "chart_fallback", "embedded_object", "group",         "text_box", "comment"};
  // Twelve keys, present in each picture even where the value is null, so a reader need not test
  // for a missing one.
  const std::set<std::string> picture_keys = {"part",          "where",          "kind",      "picture",
                                              "name",          "media",          "width_emu", "height_emu",
                                              "new_width_emu", "new_height_emu", "action",    "reason"};
  std::set<std::string> seen;
  for (const testing::JsonValue& document : documents) {
    // The four keys are path, outcome, reason and pictures; the count catches an extra one that
    // the lookups below would not notice.
    ASSERT_EQ(document.object().size(), 4u);
    ASSERT_TRUE(document["path"].is_string());
    ASSERT_TRUE(outcomes.contains(document["outcome"].string()));
    seen.insert(document["outcome"].string());
    EXPECT_TRUE(document["reason"].is_null() || document["reason"].is_string());
    for (const testing::JsonValue& picture : document["pictures"].array()) {
      // Collected and compared as a set, so a missing key and an added key both fail.
      std::set<std::string> keys;
      for (const auto& [key, value] : picture.object()) keys.insert(key);
      EXPECT_EQ(keys, picture_keys);
      EXPECT_TRUE(picture["part"].is_string());
      EXPECT_TRUE(wheres.contains(picture["where"].string()));
      EXPECT_TRUE(picture["kind"].string() == "drawingml" || picture["kind"].string() == "vml");
      EXPECT_TRUE(picture["picture"].is_bool());
      EXPECT_TRUE(picture["name"].is_string());
      EXPECT_TRUE(picture["media"].is_string());
      for (const char* size : {"width_emu", "height_emu", "new_width_emu", "new_height_emu"}) {
        EXPECT_TRUE(picture[size].is_number());
        // The reader gives numbers as doubles. Converting to an integer and back changes any
        // fraction, so equality shows that the size was written as a whole number of EMU.
        EXPECT_EQ(picture[size].number(), static_cast<double>(static_cast<std::int64_t>(picture[size].number())));
      }
      EXPECT_TRUE(picture["action"].string() == "resize" || picture["action"].string() == "keep");
      // Null is allowed, for instance for a picture that simply gets the target size.
      if (!picture["reason"].is_null()) {
        EXPECT_TRUE(reasons.contains(picture["reason"].string()));
      }
    }
  }
  // Makes sure that the checks above met each outcome at least once, not merely that no unknown
  // one appeared.
  EXPECT_EQ(seen, (std::set<std::string>{"resize", "unchanged", "skip", "fail"}));
  // In the folder's listing order: a.docx is found by its name.
  const auto a = std::find_if(documents.begin(), documents.end(), [&](const testing::JsonValue& document) {
    return document["path"].string() == (dir / "a.docx").string();
  });
  // Must hold before the iterator is dereferenced.
  ASSERT_NE(a, documents.end());
  ASSERT_FALSE((*a)["pictures"].array().empty());
  const testing::JsonValue& first = (*a)["pictures"].array()[0];
  // The name of the image inside the package, not the relationship id that the markup holds.
  EXPECT_EQ(first["media"].string(), "word/media/image1.png");
  // The 10 passed as --width is in centimetres: 10 * 360000.
  EXPECT_EQ(first["new_width_emu"].number(), 3600000.0);
}

// Rules that contradict each other, or that only the all-pictures mode
// has, are refused in Chinese before anything is read.
TEST(SizingRules, RefusesWhatCannotBeMeant) {
  TempDir dir;
  // A document that could be resized, so the refusals come from the options and not from the file.
  testing::write_docx(dir / "a.docx", main_part(paragraph(drawing_picture(5 * kCm, 2 * kCm))));
  struct Case {
    std::vector<std::string> args;
    // A fragment of the message, searched for in the error output, so the wording around it may
    // change.
    std::string message;
  };
  const std::string d = dir.path().string();
  // The scale limits are tried just outside the range, at 0 and 1001, and with text that is no
  // number. The first two rows leave out --all-pictures and are refused for that alone.
  for (const Case& c : {
           Case{{"--width", "10", "--scale", "50"}, "只适用于所有图片模式"},
           Case{{"--width", "10", "--headers-footers"}, "只适用于所有图片模式"},
           Case{{"--all-pictures", "--width", "10", "--scale", "50"}, "不能同时指定宽度和高度"},
           Case{{"--all-pictures", "--scale", "50", "--fit-text-width"}, "只能选择一种"},
           Case{{"--all-pictures", "--scale", "0"}, "1 到 1000"},
           Case{{"--all-pictures", "--scale", "1001"}, "1 到 1000"},
           Case{{"--all-pictures", "--scale", "abc"}, "1 到 1000"},
           Case{{"--all-pictures", "--width", "10", "--min-size", "-1"}, "忽略小图片的尺寸"},
           Case{{"--all-pictures", "--width", "10", "--min-size", "x"}, "忽略小图片的尺寸"},
           Case{{"--all-pictures"}, "缺少必需的选项 --width"},
       }) {
    // Both commands must refuse the same options, or a preview could accept what the resize then
    // rejects.
    for (const char* command : {"resize", "plan"}) {
      std::vector<std::string> args = {command, "--dir", d};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const testing::CommandResult result = testing::run_cli(args);
      // Exit code 2 marks wrong usage, as opposed to the 1 that an unreadable document gives in
      // the JSON test.
      EXPECT_EQ(result.exit_code, 2) << c.message;
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
  }
  // Checked once after all the runs, which share the folder: a backup here would show that at
  // least one of them got as far as changing the document.
  EXPECT_FALSE(fs::exists(dir / "a.docx.bak"));
}

}  // namespace
}  // namespace dorvanel
