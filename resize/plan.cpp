#include "resize/plan.hpp"

namespace dorvanel {

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::size_t grows = 0;
  for (const TextEdit& edit : edits) grows += edit.text.size();
  std::string result;
  result.reserve(text.size() + grows);
  std::size_t done = 0;
  for (const TextEdit& edit : edits) {
    result.append(text.substr(done, edit.span.begin - done)).append(edit.text);
    done = edit.span.begin + edit.span.size;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace dorvanel
