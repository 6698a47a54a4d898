// Style declarations ("fill: red; stroke: none") and style sheets: their
// selectors and how an element matches one.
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
// Names are taken in lower case (CSS property names ignore case).
std::vector<SvgDeclaration> svg_parse_declarations(const std::string& text);

struct SvgAttributeTest {
    std::string name;
    // 0: present; '=' equal; '~' one of its space-separated words; '|' equal
    // or followed by '-'; '^' starts, '$' ends, '*' contains the value.
    char op = 0;
    std::string value;
};

// One compound selector: what a single element must have.
struct SvgCompound {
    std::string element;  // empty or "*" matches every element
    std::string id;
    std::vector<std::string> classes;
    std::vector<SvgAttributeTest> attributes;
    bool first_child = false, last_child = false;
    // How this compound relates to the one before it: ' ' a descendant of
    // it, '>' a child, '+' the next sibling, '~' a later sibling; 0 for the
    // first compound.
    char combinator = 0;
};

struct SvgSelector {
    std::vector<SvgCompound> parts;  // left to right; the last one is the element styled
    int specificity = 0;             // ids 10000, classes, attributes and pseudo-classes 100, names 1
};

struct SvgCssRule {
    SvgSelector selector;
    int order = 0;  // position in the document's style sheets
    std::vector<SvgDeclaration> declarations;
};

// Appends the rules of one style sheet. Selectors of element names, *, .class,
// #id, attribute tests, :first-child and :last-child, joined by the four
// combinators, are understood; a selector with anything else (another
// pseudo-class, a pseudo-element, a namespace) is skipped, and at-rules are
// skipped whole. Property names are taken in lower case.
void svg_parse_style_sheet(const std::string& css, std::vector<SvgCssRule>& rules);

struct SvgElement;
bool svg_selector_matches(const SvgSelector& selector, const SvgElement* e);
// Whether the space-separated list holds the word.
bool svg_word_in_list(const std::string& list, const std::string& word);

}  // namespace talvik
