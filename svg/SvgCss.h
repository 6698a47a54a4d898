// Style declarations ("fill: red; stroke: none") and style sheets of simple
// selectors: element names, .class, #id, *, compounds of them and comma lists.
#pragma once

#include <string>
#include <vector>

namespace talvik {

struct SvgDeclaration {
    std::string name;
    std::string value;
    bool important = false;
};

// Comments are dropped; a declaration without a name or a colon is skipped.
std::vector<SvgDeclaration> svg_parse_declarations(const std::string& text);

struct SvgSelector {
    std::string element;  // empty or "*" matches every element
    std::string id;
    std::vector<std::string> classes;
    int specificity = 0;
};

struct SvgCssRule {
    SvgSelector selector;
    int order = 0;  // position in the document's style sheets
    std::vector<SvgDeclaration> declarations;
};

// Appends the rules of one style sheet. Selectors with combinators,
// pseudo-classes or attribute tests are not supported and are skipped;
// at-rules are skipped whole.
void svg_parse_style_sheet(const std::string& css, std::vector<SvgCssRule>& rules);

}  // namespace talvik
