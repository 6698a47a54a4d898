/*
 * Reads CSS text into rules and tells whether a rule's selector matches an element.
 * svg_parse_style_sheet removes comments, cuts the text into blocks and makes one rule for each
 * selector it can read, with SelectorReader taking the selector and parse_declarations_clean the
 * body. A selector is stored as compounds from left to right, each holding the combinator that
 * ties it to the one before. Matching runs the other way: svg_selector_matches starts with the
 * last compound on the element itself and works back through its parents and earlier siblings.
 */
#include "svg/SvgCss.h"

#include "svg/SvgNumber.h"
#include "svg/SvgXml.h"

#include <algorithm>

namespace talvik {

static std::string strip_comments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t close = text.find("*/", i + 2);
            if (close == std::string::npos)
                break;
            // Stops on the closing '/', which the loop's own increment then passes.
            i = close + 1;
            out += ' ';
            continue;
        }
        out += text[i];
    }
    return out;
}

static std::string trimmed(const std::string& s, size_t from, size_t to) {
    return svg_trim(s.data() + from, s.data() + to);
}

// Splits at semicolons, and each piece at its first colon. The text must already be free of
// comments. Names are lowered, while values keep their case, as ids and references inside them may
// depend on it.
static std::vector<SvgDeclaration> parse_declarations_clean(const std::string& s) {
    std::vector<SvgDeclaration> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t semi = s.find(';', start);
        if (semi == std::string::npos)
            semi = s.size();
        size_t colon = s.find(':', start);
        // The search for the colon can run into the next declaration. In "a;b:c" it finds the
        // colon at 3, beyond the semicolon at 1, and so the piece "a" is skipped.
        if (colon != std::string::npos && colon < semi) {
            SvgDeclaration d;
            d.name = trimmed(s, start, colon);
            for (char& c : d.name)
                if (c >= 'A' && c <= 'Z')
                    c = (char)(c - 'A' + 'a');
            d.value = trimmed(s, colon + 1, semi);
            // "red !important" leaves the value "red" and sets the flag. Any other word after the
            // '!' empties the value, so that the test below drops the whole declaration.
            size_t bang = d.value.find('!');
            if (bang != std::string::npos) {
                std::string flag = trimmed(d.value, bang + 1, d.value.size());
                d.important = flag == "important";
                d.value = trimmed(d.value, 0, bang);
                if (!d.important)
                    d.value.clear();
            }
            if (!d.name.empty() && !d.value.empty())
                out.push_back(std::move(d));
        }
        start = semi + 1;
    }
    return out;
}

// The entry for text that may still hold comments, such as a style attribute; the style sheet
// parser strips its text once and calls the inner function directly.
std::vector<SvgDeclaration> svg_parse_declarations(const std::string& text) {
    return parse_declarations_clean(strip_comments(text));
}

// Bytes from 0x80 up count as name characters, which keeps multi-byte UTF-8 names whole. The cast
// matters where char is signed.
static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (unsigned char)c >= 0x80;
}

namespace {

// A selector's text, read left to right.
class SelectorReader {
public:
    explicit SelectorReader(const std::string& text) : m_s(text) {}
    bool read(SvgSelector& out);

private:
    bool at_end() const { return m_i >= m_s.size(); }
    // Gives 0 at the end, which equals none of the characters the callers look for, so they need
    // no separate end test.
    char peek() const { return at_end() ? 0 : m_s[m_i]; }
    // Tells whether it moved: read() needs this to see a descendant combinator, which is nothing
    // but space.
    bool skip_space() {
        size_t from = m_i;
        while (!at_end() && svg_is_space(m_s[m_i]))
            m_i++;
        return m_i > from;
    }
    // May return an empty string without moving; the callers decide whether that is an error.
    std::string name() {
        size_t from = m_i;
        while (!at_end() && is_name_char(m_s[m_i]))
            m_i++;
        return m_s.substr(from, m_i - from);
    }
    bool compound(SvgCompound& out, int& specificity);
    bool attribute_test(SvgAttributeTest& out);

    // A reference, not a copy: the text must outlive the reader.
    const std::string& m_s;
    size_t m_i = 0;
};

// Starts just after the '[' and on success ends just past the ']'. The bare form "[x]" leaves op
// and value as they were constructed and asks only that the attribute exist.
bool SelectorReader::attribute_test(SvgAttributeTest& out) {
    skip_space();
    // Attribute names keep their prefix ("xlink:href").
    size_t from = m_i;
    while (!at_end() && (is_name_char(m_s[m_i]) || m_s[m_i] == ':'))
        m_i++;
    out.name = m_s.substr(from, m_i - from);
    if (out.name.empty())
        return false;
    skip_space();
    if (peek() == ']') {
        m_i++;
        return true;
    }
    char c = peek();
    if (c == '=') {
        out.op = '=';
        m_i++;
    } else if (c == '~' || c == '|' || c == '^' || c == '$' || c == '*') {
        // The two-character operators are kept by their first character, so "^=" is stored as '^'.
        out.op = c;
        m_i++;
        if (peek() != '=')
            return false;
        m_i++;
    } else {
        return false;
    }
    skip_space();
    char quote = peek();
    // A quoted value is taken as it stands up to the same kind of quote and may be empty; an
    // unquoted one must be a non-empty name.
    if (quote == '"' || quote == '\'') {
        size_t close = m_s.find(quote, m_i + 1);
        if (close == std::string::npos)
            return false;
        out.value = m_s.substr(m_i + 1, close - m_i - 1);
        m_i = close + 1;
    } else {
        out.value = name();
        if (out.value.empty())
            return false;
    }
    skip_space();
    // A case flag ("i") or anything else is not understood.
    if (peek() != ']')
        return false;
    m_i++;
    return true;
}

// Reads one compound such as "path.a#b" and adds its weight: 1 for an element name, 100 for each
// class, attribute test or pseudo-class, 10000 for each id, here 10101 in all. '*' adds nothing.
// False means a syntax error or that nothing was there to read.
bool SelectorReader::compound(SvgCompound& out, int& specificity) {
    bool any = false;
    if (peek() == '*') {
        out.element = "*";
        m_i++;
        any = true;
    } else if (is_name_char(peek())) {
        out.element = name();
        specificity += 1;
        any = true;
    }
    while (!at_end()) {
        char c = peek();
        if (c == '.' || c == '#') {
            m_i++;
            std::string n = name();
            if (n.empty())
                return false;
            if (c == '.') {
                out.classes.push_back(n);
                specificity += 100;
            } else {
                // Two different ids in one compound match nothing, as CSS has it.
                if (!out.id.empty() && out.id != n)
                    return false;
                out.id = n;
                specificity += 10000;
            }
        } else if (c == '[') {
            m_i++;
            SvgAttributeTest test;
            if (!attribute_test(test))
                return false;
            out.attributes.push_back(std::move(test));
            specificity += 100;
        } else if (c == ':') {
            m_i++;
            std::string n = name();
            for (char& ch : n)
                if (ch >= 'A' && ch <= 'Z')
                    ch = (char)(ch - 'A' + 'a');
            // Any other pseudo-class fails the whole selector, so its rule is never applied too
            // widely.
            if (n == "first-child")
                out.first_child = true;
            else if (n == "last-child")
                out.last_child = true;
            else
                return false;
            specificity += 100;
        } else {
            // Not part of a compound: left in place for read() to judge as a combinator or an
            // error.
            break;
        }
        any = true;
    }
    return any;
}

// "g > path.a" gives two parts: "g" with combinator 0 and "path.a" with '>'. On failure out may be
// partly filled, so the caller must discard it.
bool SelectorReader::read(SvgSelector& out) {
    skip_space();
    char combinator = 0;
    while (true) {
        SvgCompound part;
        if (!compound(part, out.specificity))
            return false;
        part.combinator = combinator;
        out.parts.push_back(std::move(part));
        // The space alone does not settle the combinator: it may end the text, pad a '>', '+' or
        // '~', or itself mean "descendant".
        bool space = skip_space();
        if (at_end())
            return true;
        char c = peek();
        if (c == '>' || c == '+' || c == '~') {
            m_i++;
            skip_space();
            combinator = c;
        } else if (space) {
            combinator = ' ';
        } else {
            return false;
        }
    }
}

}  // namespace

// Compares whole words, so "big" is not found in "bigger", and an empty word is never found. The
// length test comes first because std::equal reads as many characters of word as the list's word
// has.
bool svg_word_in_list(const std::string& list, const std::string& word) {
    const char* p = list.data();
    const char* end = p + list.size();
    while ((p = svg_skip_space(p, end)) < end) {
        const char* s = p;
        while (p < end && !svg_is_space(*p))
            p++;
        if ((size_t)(p - s) == word.size() && std::equal(s, p, word.begin()))
            return true;
    }
    return false;
}

namespace {

// Comparisons are case-sensitive. The empty-value guards are needed because every string starts
// with, ends with and contains the empty string, while CSS lets such a test match nothing.
bool attribute_matches(const SvgAttributeTest& test, const SvgElement* e) {
    const std::string* v = e->attribute(test.name.c_str());
    if (!v)
        return false;
    const std::string& want = test.value;
    switch (test.op) {
    case 0: return true;
    case '=': return *v == want;
    case '~':
        // A value with white space inside cannot be a single word of the list.
        return !want.empty() && svg_word_in_list(*v, want) && want.find_first_of(" \t\n\r\f") == std::string::npos;
    case '|':
        // "en" matches "en" and "en-US" but not "english". The size test makes sure that there is
        // a character after the prefix to look at.
        return *v == want ||
               (v->size() > want.size() && v->compare(0, want.size(), want) == 0 && (*v)[want.size()] == '-');
    case '^': return !want.empty() && v->compare(0, want.size(), want) == 0;
    case '$':
        return !want.empty() && v->size() >= want.size() && v->compare(v->size() - want.size(), want.size(), want) == 0;
    case '*': return !want.empty() && v->find(want) != std::string::npos;
    }
    return false;
}

// The element sibling just before e, or null.
const SvgElement* previous_sibling(const SvgElement* e) {
    // Relies on index being the element's position in its parent's children.
    return e->parent && e->index > 0 ? e->parent->children[e->index - 1] : nullptr;
}

// Every condition the compound names must hold; an absent one restricts nothing. The element name
// is compared with its case.
bool compound_matches(const SvgCompound& c, const SvgElement* e) {
    if (!c.element.empty() && c.element != "*" && c.element != e->name)
        return false;
    if (!c.id.empty()) {
        const std::string* id = e->attribute("id");
        if (!id || *id != c.id)
            return false;
    }
    if (!c.classes.empty()) {
        const std::string* cls = e->attribute("class");
        if (!cls)
            return false;
        for (const std::string& want : c.classes)
            if (!svg_word_in_list(*cls, want))
                return false;
    }
    for (const SvgAttributeTest& test : c.attributes)
        if (!attribute_matches(test, e))
            return false;
    // The root has no parent, and CSS counts it as a first and last child.
    if (c.first_child && e->parent && e->parent->children.front() != e)
        return false;
    if (c.last_child && e->parent && e->parent->children.back() != e)
        return false;
    return true;
}

// Beyond this many compound tests one selector against one element fails:
// a hostile chain of descendant combinators would otherwise try every way
// of placing its parts on the ancestors.
constexpr int MAX_MATCH_STEPS = 4096;

// Whether parts[0..k] match with parts[k] on e.
bool matches_from(const SvgSelector& sel, size_t k, const SvgElement* e, int& steps) {
    // steps is shared by the whole recursion, so the limit covers all branches together. Once it
    // is passed, each further call fails at once and the loops below run out.
    if (++steps > MAX_MATCH_STEPS || !compound_matches(sel.parts[k], e))
        return false;
    if (k == 0)
        return true;
    switch (sel.parts[k].combinator) {
    case '>': return e->parent && matches_from(sel, k - 1, e->parent, steps);
    case '+': {
        const SvgElement* before = previous_sibling(e);
        return before && matches_from(sel, k - 1, before, steps);
    }
    // Trying only the nearest candidate would not do, here or for descendants. For "a > b c" the
    // closest b above c may have a different parent while a b further up is a child of a, so each
    // one is tried until the remaining parts fit.
    case '~':
        for (const SvgElement* before = previous_sibling(e); before; before = previous_sibling(before))
            if (matches_from(sel, k - 1, before, steps))
                return true;
        return false;
    default:
        for (const SvgElement* up = e->parent; up; up = up->parent)
            if (matches_from(sel, k - 1, up, steps))
                return true;
        return false;
    }
}

}  // namespace

// Each pair of selector and element gets a fresh step count. A selector without parts matches
// nothing, and testing that first keeps the index below from wrapping.
bool svg_selector_matches(const SvgSelector& selector, const SvgElement* e) {
    int steps = 0;
    return !selector.parts.empty() && matches_from(selector, selector.parts.size() - 1, e, steps);
}

// Appends to rules, so several sheets can share one vector and their order runs on. Appending may
// move the rules, so pointers into the vector, such as those Builder::index_rules keeps, must be
// taken after the last sheet has been added.
void svg_parse_style_sheet(const std::string& css, std::vector<SvgCssRule>& rules) {
    std::string s = strip_comments(css);
    size_t i = 0;
    while (i < s.size()) {
        size_t open = s.find('{', i);
        if (open == std::string::npos)
            break;
        // Blocks nest only in at-rules, which are skipped whole.
        size_t close = open + 1;
        int depth = 1;
        // Ends one past the matching '}', or at the end of the text with depth still above 0 if
        // the block is never closed.
        for (; close < s.size() && depth > 0; close++) {
            if (s[close] == '{')
                depth++;
            else if (s[close] == '}')
                depth--;
        }
        std::string prelude = trimmed(s, i, open);
        // The text between the braces. For "a{b}" open is 1 and close is 4, giving length 1; for
        // the unclosed "a{b" close is 3 and there is no brace to leave out, so 1 is added back.
        std::string body = s.substr(open + 1, close - open - 2 + (depth > 0 ? 1 : 0));
        i = close;
        if (prelude.empty() || prelude[0] == '@')
            continue;
        std::vector<SvgDeclaration> declarations = parse_declarations_clean(body);
        size_t start = 0;
        // Each selector of a list gets its own rule, since each has its own specificity. One that
        // cannot be read is dropped by itself: "a, b:hover, c" leaves rules for a and c. An empty
        // piece, as after a trailing comma, fails in the same way.
        while (start <= prelude.size()) {
            size_t comma = prelude.find(',', start);
            if (comma == std::string::npos)
                comma = prelude.size();
            SvgCssRule rule;
            std::string text = trimmed(prelude, start, comma);
            if (SelectorReader(text).read(rule.selector)) {
                // The rule's index in the vector, which settles ties in Builder::matching_rules:
                // at equal specificity the later rule is applied last and wins.
                rule.order = (int)rules.size();
                rule.declarations = declarations;
                rules.push_back(std::move(rule));
            }
            start = comma + 1;
        }
    }
}

}  // namespace talvik
