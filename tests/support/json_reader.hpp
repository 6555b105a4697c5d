/*
 * Parses JSON text by recursive descent into a tree of values. The entry point builds a reader
 * over the text, parses one value and throws if anything but white space follows it. The first
 * character tells what kind of value comes next, and objects and arrays call back into the value
 * parser for what they hold. The parsing methods share one position in the text and move it past
 * what they consume. Errors leave as exceptions, so a caller gets a whole tree or none.
 */
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small strict JSON reader for checking what the program prints, kept
// apart from the program's own code: anything that is no JSON throws.
namespace dorvanel::testing {

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
  // Arrays and objects sit behind shared pointers because JsonValue is still incomplete at this
  // point. Copying a value therefore shares them instead of cloning the tree.
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>>
      value;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  bool is_bool() const { return std::holds_alternative<bool>(value); }
  bool is_number() const { return std::holds_alternative<double>(value); }
  bool is_string() const { return std::holds_alternative<std::string>(value); }
  bool is_array() const { return std::holds_alternative<std::shared_ptr<JsonArray>>(value); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<JsonObject>>(value); }
  // The accessors do not convert: asking for a type other than the one held throws
  // std::bad_variant_access.
  const std::string& string() const { return std::get<std::string>(value); }
  double number() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const JsonArray& array() const { return *std::get<std::shared_ptr<JsonArray>>(value); }
  const JsonObject& object() const { return *std::get<std::shared_ptr<JsonObject>>(value); }
  // A key the object does not have throws std::out_of_range and is not added.
  const JsonValue& operator[](const std::string& key) const { return object().at(key); }
};

class JsonReader {
 public:
  static JsonValue read(std::string_view text) {
    JsonReader reader(text);
    JsonValue value = reader.value();
    reader.space();
    if (reader.pos_ != text.size()) throw std::runtime_error("trailing text");
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  void space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  // Skips white space first, so a caller that has peeked stands on the next token.
  char peek() {
    space();
    if (pos_ >= text_.size()) throw std::runtime_error("unexpected end");
    return text_[pos_];
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
    ++pos_;
  }
  bool literal(std::string_view word) {
    // substr() stops at the end of the text, so a cut-off "nul" simply compares unequal and the
    // position stays put.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  JsonValue value() {
    const char c = peek();
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return JsonValue{string()};
    if (literal("null")) return JsonValue{nullptr};
    if (literal("true")) return JsonValue{true};
    if (literal("false")) return JsonValue{false};
    // What matched nothing above is tried as a number, which throws when no number character
    // stands here.
    return JsonValue{number()};
  }

  JsonValue object() {
    expect('{');
    auto object = std::make_shared<JsonObject>();
    if (peek() == '}') {
      ++pos_;
      return JsonValue{object};
    }
    // After a comma the loop insists on another key, so {"a":1,} throws; the empty object was
    // settled above.
    for (;;) {
      if (peek() != '"') throw std::runtime_error("expected a key");
      std::string key = string();
      expect(':');
      // emplace() keeps the first entry of a name, so a repeated key is turned into an error here.
      if (!object->emplace(key, value()).second) throw std::runtime_error("duplicate key " + key);
      if (peek() == '}') {
        ++pos_;
        return JsonValue{object};
      }
      expect(',');
    }
  }

  JsonValue array() {
    expect('[');
    auto array = std::make_shared<JsonArray>();
    if (peek() == ']') {
      ++pos_;
      return JsonValue{array};
    }
    for (;;) {
      array->push_back(value());
      if (peek() == ']') {
        ++pos_;
        return JsonValue{array};
      }
      expect(',');
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    // Reads the text directly and not through peek(), because white space between the quotes
    // belongs to the string.
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const char c = text_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) throw std::runtime_error("bad escape");
      const char e = text_[pos_++];
      const std::string_view simple = "\"\\/bfnrt";
      if (simple.find(e) != std::string_view::npos) {
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e);
      } else if (e == 'u' && pos_ + 4 <= text_.size()) {
        const unsigned code = static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16));
        pos_ += 4;
        if (code < 0x80) {
          out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (code >> 6)));
          out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xE0 | (code >> 12)));
          out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
      } else {
        throw std::runtime_error("bad escape");
      }
    }
    // The loop also stops at the end of the text; an unclosed string then throws here.
    expect('"');
    return out;
  }

  double number() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' || text_[pos_] == 'e' ||
            text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (start == pos_) throw std::runtime_error("expected a value");
    return std::stod(std::string(text_.substr(start, pos_ - start)));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace dorvanel::testing
