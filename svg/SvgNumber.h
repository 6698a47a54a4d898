// Locale-free scanning of numbers, lengths and separators over [p, end).
#pragma once

#include <cstdint>
#include <string>

namespace talvik {

inline bool svg_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
const char* svg_skip_space(const char* p, const char* end);
// Skips white space with at most one comma in it.
const char* svg_skip_comma_space(const char* p, const char* end);
std::string svg_trim(const char* p, const char* end);

// Reads one number at p (no leading space skipped) and advances p past it.
// Digits beyond the precision of a double are dropped, exponents saturate:
// the result may be infinite, never garbage. False leaves p unchanged.
bool svg_scan_number(const char*& p, const char* end, double& out);

enum SvgUnit : uint8_t {
    SVG_UNIT_NONE,
    SVG_UNIT_PX,
    SVG_UNIT_PT,
    SVG_UNIT_PC,
    SVG_UNIT_MM,
    SVG_UNIT_CM,
    SVG_UNIT_IN,
    SVG_UNIT_EM,
    SVG_UNIT_EX,
    SVG_UNIT_PERCENT,
};

struct SvgLength {
    double value = 0;
    SvgUnit unit = SVG_UNIT_NONE;
};

// A whole attribute value: optional space, a number, an optional unit,
// optional space. Anything else is not a length.
bool svg_parse_length(const std::string& text, SvgLength& out);
// A plain number with nothing after it but space.
bool svg_parse_number(const std::string& text, double& out);

// Pixels at 96 dpi; a percentage is of percent_base.
double svg_length_px(const SvgLength& length, double percent_base, double font_size);

}  // namespace talvik
