#pragma once

#include <string_view>

namespace dorvanel {

// The package entry that holds a document's body.
inline constexpr std::string_view kMainPartName = "word/document.xml";

}  // namespace dorvanel
