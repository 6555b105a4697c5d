/*
 * Turns document plans into text, either as Chinese wording for people or as fixed English keys
 * for programs. A PlanPrinter is called in the order begin, document once per plan, end, and the
 * returned pieces joined in that order make one complete output. document hands the plan to table,
 * csv or json according to the format, and updates the two fields that carry over between calls:
 * the running totals that end prints for a table, and the flag from which json and end work out
 * separators. The free functions keep no state.
 */
#include "texts/plan_format.hpp"

#include <cstdint>
#include <string>

#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "texts/catalogue.hpp"

namespace dorvanel::texts {
namespace {

// The keys of the JSON and CSV outputs: names for programs, not words.
const char* where_key(Where where) {
  // There is no default label, so a compiler that checks enum switches can report a forgotten
  // enumerator; the last case leaves by break so that every path ends in a return. The other key
  // and name switches follow the same pattern.
  switch (where) {
    case Where::body: return "body";
    case Where::table: return "table";
    case Where::text_box: return "textbox";
    case Where::header: return "header";
    case Where::footer: return "footer";
    case Where::footnote: return "footnote";
    case Where::endnote: return "endnote";
    case Where::comment: break;
  }
  return "comment";
}

// Programs match on these keys in CSV and JSON, so they stay as they are even when the wording in
// reason_name changes.
const char* reason_key(PlanReason reason) {
  switch (reason) {
    case PlanReason::small: return "small";
    case PlanReason::would_grow: return "would_grow";
    case PlanReason::header_footer: return "header_footer";
    case PlanReason::at_size: return "at_size";
    case PlanReason::capped: return "capped";
    case PlanReason::chart_fallback: return "chart_fallback";
    case PlanReason::embedded_object: return "embedded_object";
    case PlanReason::group: return "group";
    case PlanReason::text_box: return "text_box";
    case PlanReason::comment: break;
  }
  return "comment";
}

const char* outcome_key(PlanOutcome outcome) {
  switch (outcome) {
    case PlanOutcome::resize: return "resize";
    case PlanOutcome::unchanged: return "unchanged";
    case PlanOutcome::skip: return "skip";
    case PlanOutcome::fail: break;
  }
  return "fail";
}

const char* skip_key(SkipReason reason) {
  switch (reason) {
    case SkipReason::no_pictures: return "no_pictures";
    case SkipReason::not_a_package: return "not_a_package";
    case SkipReason::no_backup: return "no_backup";
    case SkipReason::not_a_file: break;
  }
  return "not_a_file";
}

const char* kind_key(PictureKind kind) { return kind == PictureKind::drawingml ? "drawingml" : "vml"; }

// Why a whole document is skipped or fails: a key for a skip, the
// description for a failure; nothing otherwise.
std::optional<std::string> document_reason(const DocumentPlan& plan) {
  // The error is tested first, so a plan holding both an error and a skip reason yields the
  // description. That is free text, which is why csv passes the result through csv_field.
  if (plan.error) return describe(*plan.error);
  if (plan.skipped) return std::string(skip_key(*plan.skipped));
  return std::nullopt;
}

// A JSON string: valid UTF-8 whatever the bytes (an ill-formed byte stands
// as U+FFFD), control characters escaped.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    // Length 0 marks a byte that starts no well-formed sequence. Just that byte is replaced and
    // scanning resumes at the next one, so the loop still advances and later valid text survives.
    if (length == 0) {
      out += "\\ufffd";
      ++pos;
      continue;
    }
    const char c = text[pos];
    if (length == 1 && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (length == 1 && static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      // The two hex digits are the high and low half of the byte: a line feed, 0x0a, gives 0 and
      // then a, so the escape ends in 000a.
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out + "\"";
}

std::string json_or_null(const std::optional<std::string>& text) { return text ? json_string(*text) : "null"; }

// A CSV field, quoted when it must be.
std::string csv_field(std::string_view text) {
  // Text without a comma, quote, CR or LF is returned unchanged, so an empty string becomes an
  // empty field without quotes. Otherwise inner quotes are doubled: a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string number(std::int64_t value) { return std::to_string(value); }

std::string document_path(const DocumentPlan& plan) { return path_to_utf8(plan.document); }

}  // namespace

std::string where_name(Where where) {
  switch (where) {
    case Where::body: return "正文";
    case Where::table: return "表格";
    case Where::text_box: return "文本框";
    case Where::header: return "页眉";
    case Where::footer: return "页脚";
    case Where::footnote: return "脚注";
    case Where::endnote: return "尾注";
    case Where::comment: break;
  }
  return "批注";
}

std::string reason_name(PlanReason reason) {
  switch (reason) {
    case PlanReason::small: return "小于最小尺寸";
    case PlanReason::would_grow: return "只缩小，不放大";
    case PlanReason::header_footer: return "页眉页脚中的图片";
    case PlanReason::at_size: return "已是目标尺寸";
    case PlanReason::capped: return "不超过所在单元格或文本框的宽度";
    case PlanReason::chart_fallback: return "图表等对象的替代图片";
    case PlanReason::embedded_object: return "嵌入对象";
    case PlanReason::group: return "组合中的图形";
    case PlanReason::text_box: return "文本框";
    case PlanReason::comment: break;
  }
  return "批注中的图片";
}

std::string extent_text(const Extent& extent, Unit unit, std::string_view unit_name) {
  const double per = emu_per(unit);
  return format_fixed(static_cast<double>(extent.cx) / per, 2) + " × " +
         format_fixed(static_cast<double>(extent.cy) / per, 2) + " " + std::string(unit_name);
}

std::string decision_text(const PlannedPicture& picture) {
  std::string text = picture.resize ? "调整" : "保持原尺寸";
  if (picture.reason) text += "（" + reason_name(*picture.reason) + "）";
  return text;
}

std::string preview_totals(const PlanTotals& totals) {
  std::string text = "共 " + std::to_string(totals.documents) + " 个文件: 将调整 " +
                     std::to_string(totals.resized_documents) + " 个文件中的 " + std::to_string(totals.resized) +
                     " 张图片";
  std::string reasons;
  for (const auto& [reason, count] : totals.kept) {
    // Capped pictures are left out, so the listed counts can add up to less than totals.kept
    // holds. The separator therefore depends on whether reasons is still empty, not on the
    // position in the map.
    if (reason == PlanReason::capped) continue;
    reasons += (reasons.empty() ? "" : "，") + reason_name(reason) + " " + std::to_string(count) + " 张";
  }
  if (!reasons.empty()) text += "；保持原尺寸: " + reasons;
  return text;
}

// unit_name is copied, so the view need not outlive the call. Unit and name affect the table
// alone; CSV and JSON give raw EMU.
PlanPrinter::PlanPrinter(PlanFormat format, Unit unit, std::string_view unit_name)
    : format_(format), unit_(unit), unit_name_(unit_name) {}

std::string PlanPrinter::begin() {
  switch (format_) {
    case PlanFormat::json: return "{\"documents\": [";
    case PlanFormat::csv:
      // The column order must match the fields csv writes: three for the document, then twelve for
      // the picture.
      return "document,outcome,reason,part,where,kind,picture,name,media,width_emu,height_emu,new_width_emu,"
             "new_height_emu,action,picture_reason\r\n";
    case PlanFormat::table: break;
  }
  return {};
}

std::string PlanPrinter::document(const DocumentPlan& plan) {
  // Totals are updated for every format, though end prints them just for the table. Passing the
  // same plan twice adds it twice.
  totals_.add(plan);
  std::string text;
  switch (format_) {
    case PlanFormat::json: text = json(plan); break;
    case PlanFormat::csv: text = csv(plan); break;
    case PlanFormat::table: text = table(plan); break;
  }
  // Cleared after the text is built, because json reads it to tell whether a comma must come
  // before this document.
  first_ = false;
  return text;
}

std::string PlanPrinter::end() {
  switch (format_) {
    // With no documents the array closes on the opening line, giving {"documents": []}. Nothing is
    // reset here, so a printer serves a single run.
    case PlanFormat::json: return first_ ? "]}\n" : "\n]}\n";
    case PlanFormat::csv: return {};
    case PlanFormat::table: break;
  }
  std::string text = "共 " + std::to_string(totals_.documents) + " 个文档: 将调整 " +
                     std::to_string(totals_.resized_documents) + " 个文档中的 " + std::to_string(totals_.resized) +
                     " 张图片";
  if (totals_.skipped > 0) text += ", 跳过 " + std::to_string(totals_.skipped) + " 个文档";
  if (totals_.failed > 0) text += ", 无法读取 " + std::to_string(totals_.failed) + " 个文档";
  text += "\n";
  for (const auto& [reason, count] : totals_.kept) {
    text += "  保持原尺寸（" + reason_name(reason) + "）: " + std::to_string(count) + " 个\n";
  }
  return text;
}

std::string PlanPrinter::table(const DocumentPlan& plan) const {
  std::string text = escape_control_characters(document_path(plan)) + ": ";
  switch (plan.outcome) {
    case PlanOutcome::resize: {
      std::size_t resized = 0;
      for (const PlannedPicture& picture : plan.pictures) resized += picture.resize ? 1 : 0;
      text += "将调整 " + std::to_string(resized) + " 张图片";
      break;
    }
    case PlanOutcome::unchanged: text += "没有要调整的图片"; break;
    case PlanOutcome::skip:
      text += plan.skipped == SkipReason::not_a_package ? "跳过（不是 Word 文档）"
              : plan.skipped == SkipReason::not_a_file  ? "跳过（不是普通文件）"
                                                        : "跳过（没有检测到图片）";
      break;
    // A plan with the fail outcome must carry its error, since it is dereferenced here without a
    // test.
    case PlanOutcome::fail: text += "无法读取: " + describe(*plan.error); break;
  }
  text += "\n";
  const double per = emu_per(unit_);
  const auto size = [&](const Extent& extent) {
    return format_fixed(static_cast<double>(extent.cx) / per, 2) + " × " +
           format_fixed(static_cast<double>(extent.cy) / per, 2) + " " + unit_name_;
  };
  // Runs whatever the outcome is. A resized picture shows its old and new size, a kept one just
  // its present size; either may carry a reason.
  for (const PlannedPicture& picture : plan.pictures) {
    text += "  " + where_name(picture.where) + " " + (picture.kind == PictureKind::drawingml ? "DrawingML" : "VML");
    if (!picture.name.empty()) text += " 「" + escape_control_characters(picture.name) + "」";
    text += " " + size(picture.before);
    if (picture.resize) {
      text += " → " + size(picture.after);
      if (picture.reason) text += "（" + reason_name(*picture.reason) + "）";
    } else {
      text += " 保持原尺寸";
      if (picture.reason) text += "（" + reason_name(*picture.reason) + "）";
    }
    text += "\n";
  }
  return text;
}

std::string PlanPrinter::csv(const DocumentPlan& plan) const {
  const std::string head = csv_field(document_path(plan)) + "," + outcome_key(plan.outcome) + "," +
                           csv_field(document_reason(plan).value_or(""));
  // A document without pictures still gets one row. The head has three fields and the twelve
  // commas add twelve empty ones, which makes the fifteen columns of the header.
  if (plan.pictures.empty()) return head + ",,,,,,,,,,,,\r\n";
  std::string text;
  for (const PlannedPicture& picture : plan.pictures) {
    // The document's fields are repeated on each row, so a row can be read alone. The keys hold no
    // comma or quote and go in unquoted, while part, name and media need csv_field.
    text += head + "," + csv_field(picture.part) + "," + where_key(picture.where) + "," + kind_key(picture.kind) + "," +
            (picture.picture ? "true" : "false") + "," + csv_field(picture.name) + "," + csv_field(picture.media) +
            "," + number(picture.before.cx) + "," + number(picture.before.cy) + "," + number(picture.after.cx) + "," +
            number(picture.after.cy) + "," + (picture.resize ? "resize" : "keep") + "," +
            (picture.reason ? reason_key(*picture.reason) : "") + "\r\n";
  }
  return text;
}

std::string PlanPrinter::json(const DocumentPlan& plan) const {
  // The separator comes before a document rather than after it, since the printer can't know which
  // document is the last.
  std::string text = first_ ? "\n" : ",\n";
  text += "  {\"path\": " + json_string(document_path(plan)) + ", \"outcome\": \"" + outcome_key(plan.outcome) +
          "\", \"reason\": " + json_or_null(document_reason(plan)) + ",\n   \"pictures\": [";
  for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
    const PlannedPicture& picture = plan.pictures[i];
    // The std::string wrapper is needed because two character pointers cannot be added with +.
    text += std::string(i == 0 ? "\n" : ",\n") + "    {\"part\": " + json_string(picture.part) + ", \"where\": \"" +
            where_key(picture.where) + "\", \"kind\": \"" + kind_key(picture.kind) +
            "\", \"picture\": " + (picture.picture ? "true" : "false") + ", \"name\": " + json_string(picture.name) +
            ", \"media\": " + json_string(picture.media) + ", \"width_emu\": " + number(picture.before.cx) +
            ", \"height_emu\": " + number(picture.before.cy) + ", \"new_width_emu\": " + number(picture.after.cx) +
            ", \"new_height_emu\": " + number(picture.after.cy) + ", \"action\": \"" +
            (picture.resize ? "resize" : "keep") + "\", \"reason\": " +
            (picture.reason ? std::string("\"") + reason_key(*picture.reason) + "\"" : std::string("null"));
    // Style keys are absent when unset, unlike reason, which is written as null.
    if (picture.style_before) text += ", \"style_before\": " + json_string(*picture.style_before);
    if (picture.style_after) text += ", \"style_after\": " + json_string(*picture.style_after);
    text += "}";
  }
  text += plan.pictures.empty() ? "]}" : "\n   ]}";
  return text;
}

}  // namespace dorvanel::texts
