/*
 * Turns attribute text into doubles and lengths without relying on the locale. The scanners work
 * on a range [p, end) and hand back the moved pointer, so calls can be chained over one string.
 * svg_parse_length and svg_parse_number wrap them for a whole attribute and refuse leftover text.
 * A parsed length keeps its unit until svg_length_px resolves it, because em, ex and percentages
 * need a font size or a base that the caller supplies.
 */
#include "svg/SvgNumber.h"

#include <cmath>
#include <cstring>

namespace talvik {

const char* svg_skip_space(const char* p, const char* end) {
    while (p < end && svg_is_space(*p))
        p++;
    return p;
}

const char* svg_skip_comma_space(const char* p, const char* end) {
    p = svg_skip_space(p, end);
    // A second comma stays in place, so in "1,,2" the number scan that follows meets a comma and
    // fails.
    if (p < end && *p == ',')
        p = svg_skip_space(p + 1, end);
    return p;
}

std::string svg_trim(const char* p, const char* end) {
    p = svg_skip_space(p, end);
    while (end > p && svg_is_space(end[-1]))
        end--;
    return std::string(p, end);
}

// Exact in double precision.
static const double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gathers the digits as an integer, tracks the decimal point in exponent and scales at the end:
// "0.05" gives mantissa 5 and exponent -2, hence 5 / 100. p and out are written just before
// returning true.
bool svg_scan_number(const char*& p, const char* end, double& out) {
    const char* s = p;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-'))
        negative = *s++ == '-';
    uint64_t mantissa = 0;
    int significant = 0;
    long exponent = 0;  // decimal exponent of the mantissa's last digit
    int digits = 0;
    for (; s < end && is_digit(*s); s++, digits++) {
        if (mantissa == 0 && *s == '0')
            continue;
        // Nineteen digits stay below 2^64, so mantissa cannot overflow; further integer digits
        // raise the exponent instead.
        if (significant < 19) {
            mantissa = mantissa * 10 + (*s - '0');
            significant++;
        } else if (exponent < 100000) {
            exponent++;
        }
    }
    if (s < end && *s == '.') {
        const char* f = s + 1;
        int fraction_digits = 0;
        for (; f < end && is_digit(*f); f++, fraction_digits++) {
            if (significant < 19 && (mantissa != 0 || *f != '0')) {
                mantissa = mantissa * 10 + (*f - '0');
                significant++;
                exponent--;
            } else if (mantissa == 0 && exponent > -100000) {
                exponent--;  // leading zeros of the fraction
            }
        }
        // "5." and ".5" are numbers, a bare "." is not.
        if (fraction_digits > 0 || digits > 0) {
            digits += fraction_digits;
            s = f;
        }
    }
    if (digits == 0)
        return false;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        bool exp_negative = false;
        if (e < end && (*e == '+' || *e == '-'))
            exp_negative = *e++ == '-';
        // Without a digit here the e is left unread, so "2em" scans as 2 and the unit follows.
        if (e < end && is_digit(*e)) {
            long value = 0;
            for (; e < end && is_digit(*e); e++)
                if (value < 100000)
                    value = value * 10 + (*e - '0');
            exponent += exp_negative ? -value : value;
            s = e;
        }
    }
    double result = 0;
    if (mantissa != 0) {
        // Below -300 a lone pow(10, exponent) could underflow to zero while the product is still
        // representable, so 1e-300 is applied first. From -22 to 22 the exact table leaves a
        // single rounding if the mantissa fits 53 bits.
        if (exponent > 400)
            result = INFINITY;
        else if (exponent < -400)
            result = 0;
        else if (exponent < -300)
            result = (double)mantissa * 1e-300 * std::pow(10.0, (double)(exponent + 300));
        else if (exponent >= 0 && exponent <= 22)
            result = (double)mantissa * POWERS_OF_TEN[exponent];
        else if (exponent < 0 && exponent >= -22)
            result = (double)mantissa / POWERS_OF_TEN[-exponent];
        else
            result = (double)mantissa * std::pow(10.0, (double)exponent);
    }
    out = negative ? -result : result;
    p = s;
    return true;
}

// Units match in lower case and directly after the number. For an unknown one p stays put, and the
// caller's check for leftover text refuses the value.
static SvgUnit scan_unit(const char*& p, const char* end) {
    static const struct {
        const char* name;
        SvgUnit unit;
    } units[] = {
        {"px", SVG_UNIT_PX}, {"pt", SVG_UNIT_PT}, {"pc", SVG_UNIT_PC}, {"mm", SVG_UNIT_MM},
        {"cm", SVG_UNIT_CM}, {"in", SVG_UNIT_IN}, {"em", SVG_UNIT_EM}, {"ex", SVG_UNIT_EX},
    };
    if (p < end && *p == '%') {
        p++;
        return SVG_UNIT_PERCENT;
    }
    if (end - p >= 2)
        for (const auto& u : units)
            if (p[0] == u.name[0] && p[1] == u.name[1]) {
                p += 2;
                return u.unit;
            }
    return SVG_UNIT_NONE;
}

bool svg_parse_length(const std::string& text, SvgLength& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    p = svg_skip_space(p, end);
    double value;
    if (!svg_scan_number(p, end, value))
        return false;
    SvgUnit unit = scan_unit(p, end);
    if (svg_skip_space(p, end) != end)
        return false;
    out.value = value;
    out.unit = unit;
    return true;
}

// out may be written even when false comes back: "12px" stores 12 before the trailing text is
// found.
bool svg_parse_number(const std::string& text, double& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    p = svg_skip_space(p, end);
    return svg_scan_number(p, end, out) && svg_skip_space(p, end) == end;
}

double svg_length_px(const SvgLength& length, double percent_base, double font_size) {
    double v = length.value;
    switch (length.unit) {
    case SVG_UNIT_NONE:
    case SVG_UNIT_PX: return v;
    // 72pt, 6pc, 25.4mm and 2.54cm each come to 96.
    case SVG_UNIT_PT: return v * 96.0 / 72.0;
    case SVG_UNIT_PC: return v * 96.0 / 6.0;
    case SVG_UNIT_MM: return v * 96.0 / 25.4;
    case SVG_UNIT_CM: return v * 96.0 / 2.54;
    case SVG_UNIT_IN: return v * 96.0;
    case SVG_UNIT_EM: return v * font_size;
    case SVG_UNIT_EX: return v * font_size * 0.5;
    case SVG_UNIT_PERCENT: return v * percent_base / 100.0;
    }
    return v;
}

}  // namespace talvik
