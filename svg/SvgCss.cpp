#include "svg/SvgCss.h"

#include "svg/SvgNumber.h"

namespace talvik {

static std::string strip_comments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t close = text.find("*/", i + 2);
            if (close == std::string::npos)
                break;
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

static std::vector<SvgDeclaration> parse_declarations_clean(const std::string& s) {
    std::vector<SvgDeclaration> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t semi = s.find(';', start);
        if (semi == std::string::npos)
            semi = s.size();
        size_t colon = s.find(':', start);
        if (colon != std::string::npos && colon < semi) {
            SvgDeclaration d;
            d.name = trimmed(s, start, colon);
            d.value = trimmed(s, colon + 1, semi);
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

std::vector<SvgDeclaration> svg_parse_declarations(const std::string& text) {
    return parse_declarations_clean(strip_comments(text));
}

static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (unsigned char)c >= 0x80;
}

static bool parse_selector(const std::string& text, SvgSelector& out) {
    size_t i = 0, n = text.size();
    if (n == 0)
        return false;
    auto name_at = [&](size_t& j) {
        size_t s = j;
        while (j < n && is_name_char(text[j]))
            j++;
        return text.substr(s, j - s);
    };
    if (text[0] == '*') {
        out.element = "*";
        i = 1;
    } else if (is_name_char(text[0])) {
        out.element = name_at(i);
        out.specificity += 1;
    }
    while (i < n) {
        char c = text[i++];
        std::string name = name_at(i);
        if (name.empty())
            return false;
        if (c == '.') {
            out.classes.push_back(name);
            out.specificity += 100;
        } else if (c == '#') {
            out.id = name;
            out.specificity += 10000;
        } else {
            return false;
        }
    }
    return true;
}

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
        for (; close < s.size() && depth > 0; close++) {
            if (s[close] == '{')
                depth++;
            else if (s[close] == '}')
                depth--;
        }
        std::string prelude = trimmed(s, i, open);
        std::string body = s.substr(open + 1, close - open - 2 + (depth > 0 ? 1 : 0));
        i = close;
        if (prelude.empty() || prelude[0] == '@')
            continue;
        std::vector<SvgDeclaration> declarations = parse_declarations_clean(body);
        size_t start = 0;
        while (start <= prelude.size()) {
            size_t comma = prelude.find(',', start);
            if (comma == std::string::npos)
                comma = prelude.size();
            SvgCssRule rule;
            if (parse_selector(trimmed(prelude, start, comma), rule.selector)) {
                rule.order = (int)rules.size();
                rule.declarations = declarations;
                rules.push_back(std::move(rule));
            }
            start = comma + 1;
        }
    }
}

}  // namespace talvik
