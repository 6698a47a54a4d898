// The glyphs of a text in a cairo scaled font. Fonts that FreeType draws
// are shaped with HarfBuzz: kerning pairs and ligatures of the font apply.
// Each glyph keeps the advance cairo gives it (hinted as show_text draws
// it), adjusted by what shaping changed, so a text without such pairs
// measures exactly as text_extents says. Other fonts (user fonts, and the
// system's fonts that GDI draws on Windows) take cairo's own mapping of
// characters to glyphs, as show_text does.
#pragma once

#include "text/TextLayout.h"

namespace talvik {

class CairoTextShaper : public TextShaper {
public:
    explicit CairoTextShaper(cairo_scaled_font_t* font) : m_font(font) {}
    FontMetrics metrics() override;
    bool shape(const char* text, size_t length, size_t begin, size_t end, std::vector<ShapedGlyph>& glyphs) override;

private:
    bool shape_with_cairo(const char* text, size_t begin, size_t end, std::vector<ShapedGlyph>& glyphs);

    cairo_scaled_font_t* m_font;
};

}  // namespace talvik
