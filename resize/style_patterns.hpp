#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The patterns the style rewrite looks for, matched by hand: a styled tag
// is looked at a dozen times, and a general regular-expression engine costs
// far more per look than these few comparisons. Each finder gives the same
// match as the pattern in its comment, read leftmost-first as Perl reads it,
// byte by byte.
namespace dorvanel {

// The whole match, then each group in order.
using StyleMatch = std::array<std::string_view, 6>;

// style="([^"]*)"
bool find_style(std::string_view text, std::size_t from, StyleMatch& match);

// KEY([0-9]+\.?[0-9]*)(pt|px|cm|in|mm), with KEY "width:" or "height:".
bool find_length(std::string_view text, std::size_t from, std::string_view key, StyleMatch& match);

// (style="[^"]*?width:)([0-9]+\.?[0-9]*)(U[^"]*?height:)([0-9]+\.?[0-9]*)(U[^"]*"),
// with the unit U "pt" or "px".
bool find_size_pair(std::string_view text, std::size_t from, std::string_view unit, StyleMatch& match);

}  // namespace dorvanel
