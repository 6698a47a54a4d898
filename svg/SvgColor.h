// CSS colour values: #rgb, #rrggbb, rgb()/rgba(), hsl()/hsla(), the 147 SVG
// colour keywords and transparent. currentColor is the caller's business.
#pragma once

#include <cstdint>
#include <string>

namespace talvik {

// The colour as 0xAABBGGRR (straight alpha); false when the text is none of
// the forms above (the caller then ignores the declaration).
bool svg_parse_color(const std::string& text, uint32_t& out);

}  // namespace talvik
