/*
 * Checks the low-level reading of markup: finding where a tag stops, reading its attributes and
 * resolving prefixes to namespaces. The readers work on plain text and tolerate unclosed quotes;
 * the namespace scope is a stack that enter and leave must use in pairs.
 */
#include "inspect/markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvanel {
namespace {

// The stop of a tag is found eight bytes at a time: wherever it lies in a
// word, after any other byte (the high ones of UTF-8 included).
TEST(ScanTags, FindsTheFirstStopInAnyPlace) {
  for (const char stop : {'>', '"', '\''}) {
    for (std::size_t at = 0; at < 20; ++at) {
      for (std::size_t from = 0; from <= at; ++from) {
        std::string text(24, 'a');
        // Every third byte becomes 0xE6 or 0xE7, so bytes with the high bit set stand around the
        // stop.
        for (std::size_t i = 0; i < text.size(); i += 3) text[i] = static_cast<char>(0xE6 + i % 2);
        text[at] = stop;
        // A later '>' makes sure the first stop is returned. The largest at is 19, so at + 2 stays
        // inside the 24 bytes.
        text[at + 2] = '>';
        EXPECT_EQ(find_tag_stop(text, from), at) << stop << ' ' << at << ' ' << from;
      }
    }
  }
  EXPECT_EQ(find_tag_stop("no stop in twenty-odd bytes", 0), std::string_view::npos);
  std::vector<std::string> names;
  scan_tags(R"(<a x="1>2" y='>'/><b z="unclosed>)", [&](const Tag& tag) { names.emplace_back(tag.name); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(AttributeReader, ReadsEachAttributeUpToAnUnclosedValue) {
  // The stray '/' and the valueless d are passed over; the unclosed f ends the reading.
  AttributeReader reader("<a b=\"1\" c = '2'/ d e=\"x>y\" f=\"unclosed>");
  std::vector<std::string> read;
  Attribute attribute;
  while (reader.next(attribute)) read.push_back(std::string(attribute.name) + "=" + std::string(attribute.value.value));
  EXPECT_EQ(read, (std::vector<std::string>{"b=1", "c=2", "e=x>y"}));
  // The offset is that of the value itself, past its quote, counted from the '<'.
  EXPECT_EQ(find_attribute("<a b=\"1\" c='2'/>", "c")->offset, 12u);
}

TEST(NamespaceScope, DeclarationsHoldForTheirElementAndWhatItHolds) {
  NamespaceScope scope;
  // Undeclared, a prefix Word always uses keeps its meaning.
  EXPECT_EQ(scope.element("v:shape").space, Namespace::vml);
  EXPECT_EQ(scope.element("shape").space, Namespace::none);
  // enter returns the number of declarations it added, here 3, which leave needs to drop them
  // again. "&#x6D;" is "m", so the address matches only once its character references are decoded.
  const std::uint32_t outer = scope.enter(
      "<w:body xmlns=\"urn:schemas-microsoft-com:vml\" xmlns:v='urn:example:other' "
      "xmlns:s=\"http://purl.oclc.org/ooxml/drawingml/&#x6D;ain\">");
  EXPECT_EQ(outer, 3u);
  EXPECT_EQ(scope.element("shape").space, Namespace::vml);
  EXPECT_EQ(scope.element("v:shape").space, Namespace::other);
  EXPECT_EQ(scope.element("s:graphic").space, Namespace::drawing);
  EXPECT_EQ(scope.attribute("style").space, Namespace::none);  // no default namespace for attributes
  EXPECT_EQ(scope.attribute("s:id").space, Namespace::drawing);
  const std::uint32_t inner = scope.enter("<v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"/>");
  EXPECT_EQ(scope.element("v:shape").space, Namespace::vml);
  scope.leave(inner);
  EXPECT_EQ(scope.element("v:shape").space, Namespace::other);
  scope.leave(outer);
  EXPECT_EQ(scope.element("v:shape").space, Namespace::vml);
  EXPECT_EQ(scope.element("s:graphic").space, Namespace::other);
}

}  // namespace
}  // namespace dorvanel
