// Any bytes as a part's text: the style rewrite and the picture rewrite must
// neither crash nor change anything outside the numbers they write, and the
// picture rewrite must change nothing when run again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "resize/picture_rewrite.hpp"
#include "resize/style_rewrite.hpp"

namespace {

using namespace dorvanel;

// The first byte picks the target, the rest is the text.
ResizeTarget target_of(std::uint8_t choice) {
  constexpr double kWidths[] = {10, 72, 0.05, 1584, 2.5};
  constexpr Unit kUnits[] = {Unit::centimetre, Unit::point, Unit::inch, Unit::millimetre};
  ResizeTarget target{kWidths[choice % 5], std::nullopt, kUnits[(choice / 5) % 4]};
  if (choice & 0x80) target.height = kWidths[(choice / 20) % 5];
  return target;
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ResizeTarget target = target_of(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ResizeOptions options;
  options.keep_aspect = (data[0] & 0x40) != 0;
  try {
    const StyleRewrite styles = rewrite_vshape_styles(text, target, options);
    // Quotes and style attributes are neither added nor removed.
    if (count(styles.text, "\"") != count(text, "\"")) __builtin_trap();
    if (count(styles.text, "style=\"") != count(text, "style=\"")) __builtin_trap();
    if (styles.tally > count(text, "style=\"")) __builtin_trap();
    if (styles.tally == 0 && styles.text != text) __builtin_trap();
  } catch (const EngineError&) {
    // A length no double can hold: refused, as it should be.
  }
  try {
    const PictureRewrite pictures = rewrite_pictures(text, target, options);
    if (count(pictures.text, "<") != count(text, "<")) __builtin_trap();
    if (pictures.drawingml == 0 && pictures.vml == 0 && pictures.text != text) __builtin_trap();
    // The same run again changes nothing.
    const PictureRewrite again = rewrite_pictures(pictures.text, target, options);
    if (again.text != pictures.text || again.drawingml != 0 || again.vml != 0) __builtin_trap();
  } catch (const EngineError&) {
  }
  return 0;
}
