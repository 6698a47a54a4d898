/*
 * Turns a Lua script into a flat list of tokens and walks it once, left to right, without building
 * a syntax tree. tokenize ends the list with a TOKEN_END sentinel that the readers rely on to
 * stop. scan_script carries a map from variable names to classes, so what a name means at a call
 * depends on the assignments and handler parameters met before it. For each call on a known
 * receiver, read_call_args cuts the arguments into token ranges, which the literal checks and the
 * collection of file names then read. A receiver whose class can't be worked out is passed over in
 * silence.
 */
#include "tools/dev/ScriptScan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace talvik {

namespace {

enum TokenKind { TOKEN_NAME, TOKEN_STRING, TOKEN_NUMBER, TOKEN_OP, TOKEN_END };

// For names and numbers, text is the source spelling; for strings it is the content without quotes
// or brackets. line is where the token starts, even when a string spans several lines.
struct Token {
    TokenKind kind;
    std::string text;  // a string's value, decoded
    int line;
};

// Skips a long bracket "[==[ ... ]==]" starting at i; false when s[i] does not open one.
bool long_bracket(const std::string& s, size_t& i, int& line, std::string* value) {
    // On false neither i nor line has moved, so the caller can read the "[" some other way. For
    // "[==[a]==]" at 0, j stops at the second "[" (3) with level 2, the closing "]==]" is found at
    // 5, and i becomes 5 + 4 = 9.
    size_t j = i + 1;
    int level = 0;
    while (j < s.size() && s[j] == '=') {
        level++;
        j++;
    }
    if (j >= s.size() || s[j] != '[')
        return false;
    std::string close = "]" + std::string(level, '=') + "]";
    size_t end = s.find(close, j + 1);
    // An unclosed bracket runs to the end of the source. i then lands past s.size(), which the i <
    // s.size() tests in tokenize allow for.
    if (end == std::string::npos)
        end = s.size();
    for (size_t k = j + 1; k < end; k++)
        if (s[k] == '\n')
            line++;
    if (value) {
        // Lua drops a newline that directly follows the opening bracket, so it is left out of the
        // value. The loop above has counted it all the same, which keeps line right.
        size_t start = j + 1;
        if (start < s.size() && s[start] == '\n')
            start++;
        *value = s.substr(start, end > start ? end - start : 0);
    }
    i = end + close.size();
    return true;
}

std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    // A first line starting with # is skipped by Lua's loader.
    if (s.compare(0, 1, "#") == 0)
        while (i < s.size() && s[i] != '\n')
            i++;
    // The first match wins, so "..." has to stand before "..". Without "==" here, "a == b" would
    // give two "=" tokens and pass for an assignment.
    static const char* const OPS[] = {"...", "..", "==", "~=", "<=", ">=", "::"};
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            line++;
            i++;
        } else if (isspace(static_cast<unsigned char>(c))) {
            i++;
        } else if (s.compare(i, 2, "--") == 0) {
            i += 2;
            // A long comment may span lines and be followed by code on its last one, so scanning
            // resumes right after its closing bracket. Anything else after "--" is a comment to
            // the end of the line; its newline is left for the main loop to count.
            if (i < s.size() && s[i] == '[' && long_bracket(s, i, line, nullptr))
                continue;
            while (i < s.size() && s[i] != '\n')
                i++;
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                j++;
            out.push_back({TOKEN_NAME, s.substr(i, j - i), line});
            i = j;
        } else if (isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A sign belongs to the number only straight after an exponent letter: "1e-5" is one
            // token, while "1-5" gives 1, - and 5. s[j - 1] is in range because the first
            // character is a digit or a dot, never a sign.
            size_t j = i;
            while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                                    ((s[j] == '+' || s[j] == '-') &&
                                     (s[j - 1] == 'e' || s[j - 1] == 'E' || s[j - 1] == 'p' || s[j - 1] == 'P'))))
                j++;
            out.push_back({TOKEN_NUMBER, s.substr(i, j - i), line});
            i = j;
        } else if (c == '"' || c == '\'') {
            std::string value;
            int start_line = line;
            size_t j = i + 1;
            while (j < s.size() && s[j] != c && s[j] != '\n') {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    char e = s[j + 1];
                    j += 2;
                    switch (e) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case '\n':
                        value += '\n';
                        line++;
                        break;
                    default:
                        // Decimal escapes take up to three digits. In "\065" e is '0', and the
                        // loop adds 6 and 5, so code goes 0, 6, 65 and the value gets 'A'. Other
                        // escaped characters, such as quotes and backslashes, stand for
                        // themselves.
                        if (isdigit(static_cast<unsigned char>(e))) {
                            int code = e - '0';
                            for (int k = 0; k < 2 && j < s.size() && isdigit(static_cast<unsigned char>(s[j])); k++)
                                code = code * 10 + (s[j++] - '0');
                            value += char(code);
                        } else {
                            value += e;
                        }
                    }
                } else {
                    value += s[j++];
                }
            }
            out.push_back({TOKEN_STRING, value, start_line});
            i = j + 1;
        } else if (c == '[' && (i + 1 < s.size()) && (s[i + 1] == '[' || s[i + 1] == '=')) {
            std::string value;
            int start_line = line;
            if (long_bracket(s, i, line, &value)) {
                out.push_back({TOKEN_STRING, value, start_line});
            } else {
                // Not a long bracket after all, so the "[" is an ordinary operator, and scanning
                // goes on with the character after it.
                out.push_back({TOKEN_OP, "[", line});
                i++;
            }
        } else {
            // Whatever no other branch claims becomes an operator of one character, so the loop
            // always moves forward, also on bytes that Lua would not accept.
            std::string op(1, c);
            for (const char* o : OPS)
                if (s.compare(i, strlen(o), o) == 0) {
                    op = o;
                    break;
                }
            out.push_back({TOKEN_OP, op, line});
            i += op.size();
        }
    }
    // The readers look ahead and loop until TOKEN_END without testing the size, so this token must
    // stay last. It also means the list is never empty.
    out.push_back({TOKEN_END, "", line});
    return out;
}

// The kind has to be compared too: the string literal "(" has the same text as the operator and
// must not open a call or a nesting level.
bool is_op(const Token& t, const char* op) { return t.kind == TOKEN_OP && t.text == op; }

// The arguments of the call whose "(" is at open: each argument's first
// and one-past-last token; end receives the index after ")".
struct CallArgs {
    std::vector<std::pair<size_t, size_t>> args;
    size_t end;
    bool expandable;  // the last argument is a call or "...": it may give any number of values
};

// t[open] must be "(", "{" or a string, which scan_script makes sure of. Lua lets a call with a
// single string or table argument drop the parentheses, and both of those forms give exactly one
// argument and are never expandable.
CallArgs read_call_args(const std::vector<Token>& t, size_t open) {
    CallArgs call{{}, open + 1, false};
    if (t[open].kind == TOKEN_STRING) {
        call.args.push_back({open, open + 1});
        return call;
    }
    int depth = 0;
    size_t i = open;
    if (is_op(t[open], "{")) {
        for (; t[i].kind != TOKEN_END; i++) {
            if (is_op(t[i], "{") || is_op(t[i], "(") || is_op(t[i], "["))
                depth++;
            if (is_op(t[i], "}") || is_op(t[i], ")") || is_op(t[i], "]"))
                depth--;
            if (depth == 0)
                break;
        }
        call.args.push_back({open, i + 1});
        call.end = i + 1;
        return call;
    }
    size_t start = open + 1;
    for (i = open; t[i].kind != TOKEN_END; i++) {
        const Token& k = t[i];
        if (is_op(k, "(") || is_op(k, "{") || is_op(k, "["))
            depth++;
        else if (is_op(k, ")") || is_op(k, "}") || is_op(k, "]"))
            depth--;
        // A function body inside the arguments nests as deep as its "end".
        else if (k.kind == TOKEN_NAME && (k.text == "function" || k.text == "do" || k.text == "then")) {
            // "then" adds no level, because the "if" before it already has and one "end" closes
            // both. "while" and "for" are not counted either, as their "do" is. So "if a then for
            // i = 1, 2 do end end" goes up twice and down twice.
            if (k.text != "then")
                depth++;
        } else if (k.kind == TOKEN_NAME && (k.text == "if" || k.text == "repeat")) {
            depth++;
        } else if (k.kind == TOKEN_NAME && (k.text == "end" || k.text == "until")) {
            depth--;
        }
        if (depth == 0)
            break;
        // Depth 1 is the call's own parentheses. In "f(a, {b, c})" the first comma is at depth 1
        // and splits, the second is at depth 2 and does not, which leaves two arguments.
        if (depth == 1 && is_op(k, ",")) {
            call.args.push_back({start, i});
            start = i + 1;
        }
    }
    // Nothing is added for "f()", where i stops at ")" with start on the same token. An empty pair
    // would count as one argument.
    if (i > start)
        call.args.push_back({start, i});
    call.end = i + 1;
    if (!call.args.empty()) {
        // Only the last argument matters here, since Lua cuts a call or "..." in any earlier place
        // to one value. It is judged by its final token, so in "f(a, g())" the closing ")" of g()
        // marks the list as expandable.
        size_t last = call.args.back().second - 1;
        call.expandable = is_op(t[last], "...") || is_op(t[last], ")");
    }
    return call;
}

// The parameter names of "fun(a: T, b: U)".
std::vector<ApiParam> fun_params(const std::string& type) {
    size_t open = type.find('(');
    if (type.compare(0, 4, "fun(") != 0)
        return {};
    // Depth is tracked so that a callback among the parameters doesn't end the list early:
    // "fun(cb: fun(x: A), y: B)" yields "cb: fun(x: A), y: B", not the text up to the first ")".
    int depth = 0;
    size_t close = open;
    for (; close < type.size(); close++) {
        if (type[close] == '(')
            depth++;
        if (type[close] == ')' && --depth == 0)
            break;
    }
    return parse_params(type.substr(open + 1, close - open - 1));
}

// Takes off one trailing "?", so that "Name?" is looked up as "Name"; the find functions of the
// API are given the bare name.
std::string plain_type(std::string type) {
    if (!type.empty() && type.back() == '?')
        type.pop_back();
    return type;
}

// A table written out for a shape whose fields the runtime checks
// (text_layout's options): each name = value field must be one of the
// shape's, and a string given to an enumeration one of its names. Fields
// by position or computed key are left alone.
void check_shape_literal(const Api& api, const ApiShape& shape, const std::vector<Token>& t,
                         std::pair<size_t, size_t> arg, const std::string& file, const std::string& what,
                         CheckReport& report) {
    // last is one past the argument's final token, so t[last - 1] is its closing brace. An
    // argument that is a variable or a call has no fields to read and is left unchecked.
    auto [first, last] = arg;
    if (!is_op(t[first], "{") || !is_op(t[last - 1], "}"))
        return;
    int depth = 0;
    for (size_t k = first + 1; k + 1 < last; k++) {
        if (is_op(t[k], "{") || is_op(t[k], "(") || is_op(t[k], "["))
            depth++;
        else if (is_op(t[k], "}") || is_op(t[k], ")") || is_op(t[k], "]"))
            depth--;
        // A name is a field only at the table's own level and straight after "{", "," or ";". This
        // keeps names inside nested tables, or within a value's expression, from being taken for
        // options.
        bool starts = is_op(t[k - 1], "{") || is_op(t[k - 1], ",") || is_op(t[k - 1], ";");
        if (depth != 0 || !starts || t[k].kind != TOKEN_NAME || !is_op(t[k + 1], "="))
            continue;
        const ApiParam* field = nullptr;
        std::string names;
        for (const ApiParam& f : shape.fields) {
            names += (names.empty() ? "" : ", ") + f.name;
            if (f.name == t[k].text)
                field = &f;
        }
        if (!field) {
            report.add(file, t[k].line, true,
                       what + ": unknown option '" + t[k].text + "' (" + shape.name + " has " + names + ")");
            continue;
        }
        const ApiEnum* e = api.find_enum(plain_type(field->type));
        // The value is compared only when it is one token, that is, when a separator or the
        // closing brace follows it. In "align = 'a' .. x" the string is only part of the value, so
        // it is not judged.
        bool single = k + 3 < last && (is_op(t[k + 3], ",") || is_op(t[k + 3], ";") || is_op(t[k + 3], "}"));
        if (!e || !single || t[k + 2].kind != TOKEN_STRING)
            continue;
        std::string values;
        bool known = false;
        for (const std::string& v : e->values) {
            values += (values.empty() ? "" : ", ") + v;
            known = known || v == t[k + 2].text;
        }
        if (!known)
            report.add(file, t[k + 2].line, true,
                       what + ": " + field->name + " must be one of " + values + ", not '" + t[k + 2].text + "'");
    }
}

// Methods that take a file name, with the one-based position of that argument as a digit.
// scan_script turns the digit into an index, and looks one place further when the object itself is
// passed first.
const char* const FILE_METHODS[][2] = {
    {"load_svg", "1"},
    {"load_picture", "1"},
    {"load_json", "1"},
    {"load_script", "1"},
    {"load_script_as_block", "1"},
    {"preregister_font_file", "2"},
    {"load_custom_font", "2"},
    {"try_chain_vfs_encrypted", "1"},
};

// A table constructor given as invalidate's rectangle: a field it lacks
// counts as 0, so one without a width or height marks nothing.
void check_rectangle_literal(const std::vector<Token>& t, std::pair<size_t, size_t> arg, const std::string& file,
                             int line, CheckReport& report) {
    auto [first, last] = arg;
    if (!is_op(t[first], "{") || !is_op(t[last - 1], "}"))
        return;
    std::vector<std::string> given;
    int depth = 0;
    // This walk starts on the opening brace, so the table's own fields are at depth 1, where
    // check_shape_literal, starting after the brace, has them at depth 0.
    for (size_t k = first; k < last; k++) {
        if (is_op(t[k], "{") || is_op(t[k], "(") || is_op(t[k], "["))
            depth++;
        else if (is_op(t[k], "}") || is_op(t[k], ")") || is_op(t[k], "]"))
            depth--;
        else if (depth == 1 && t[k].kind == TOKEN_NAME && is_op(t[k + 1], "=") &&
                 (is_op(t[k - 1], "{") || is_op(t[k - 1], ",") || is_op(t[k - 1], ";")))
            given.push_back(t[k].text);
    }
    std::string missing;
    for (const char* field : {"left", "top", "width", "height"})
        if (std::find(given.begin(), given.end(), field) == given.end())
            missing += std::string(missing.empty() ? "" : ", ") + field;
    if (!missing.empty())
        report.add(file, line, false, "invalidate's rectangle has no " + missing + ": a missing field counts as 0");
}

}  // namespace

void scan_script(const Api& api, const std::string& file, const std::string& source, CheckReport& report,
                 std::vector<NamedFile>& names) {
    std::vector<Token> t = tokenize(source);
    // What each name holds, as far as can be seen; one scope per file.
    std::map<std::string, std::string> types;
    // A name recorded in types hides a global of the same name. Only a name with no entry is
    // looked up among the API's globals.
    auto table_of = [&](const std::string& name) -> const ApiTable* {
        auto it = types.find(name);
        if (it != types.end())
            return api.find_class(it->second);
        return api.table_of_global(name);
    };
    // The bound keeps t[i + 1] to t[i + 3] in range. i moves on by one token even after a call has
    // been read, so calls nested in arguments and in handler bodies get their own turn.
    for (size_t i = 0; i + 3 < t.size(); i++) {
        if (t[i].kind != TOKEN_NAME)
            continue;
        // An assignment "name = ..." gives name the class the call returns, or none.
        if (is_op(t[i + 1], "=") &&
            (i == 0 || (!is_op(t[i - 1], ".") && !is_op(t[i - 1], ":") && !is_op(t[i - 1], ",")))) {
            std::string type;
            // Reads "name = owner:method", with the method at i + 4. The owner goes through
            // table_of before name is stored, so types pass along a chain of assignments, and "w =
            // w:parent()" is still resolved with the class w had before.
            if (t[i + 2].kind == TOKEN_NAME && (is_op(t[i + 3], ":") || is_op(t[i + 3], ".")) && i + 4 < t.size()) {
                if (const ApiTable* owner = table_of(t[i + 2].text))
                    if (const ApiFunction* fn = owner->find(t[i + 4].text))
                        type = result_class(api, *fn);
            }
            // A name given something unknown loses its former class; otherwise later calls on it
            // would be checked against a class it no longer holds.
            if (type.empty())
                types.erase(t[i].text);
            else
                types[t[i].text] = type;
        }
        const ApiTable* owner = nullptr;
        if (i > 0 && (is_op(t[i - 1], ".") || is_op(t[i - 1], ":")))
            continue;  // a field, not a receiver
        if (!(is_op(t[i + 1], ":") || is_op(t[i + 1], ".")) || t[i + 2].kind != TOKEN_NAME)
            continue;
        owner = table_of(t[i].text);
        if (!owner)
            continue;
        bool colon = is_op(t[i + 1], ":");
        const std::string& method = t[i + 2].text;
        const Token& after = t[i + 3];
        bool call = is_op(after, "(") || is_op(after, "{") || after.kind == TOKEN_STRING;
        const ApiFunction* fn = owner->find(method);
        if (!fn) {
            // Reading a known field with a dot is accepted. Calling it, or using a colon, is
            // reported even when a field has that name, because only functions can be found by
            // find.
            bool field = false;
            for (const ApiField& f : owner->fields)
                field = field || f.name == method;
            if (call || colon || !field) {
                // Fields of modules are luacheck's to report when not called.
                if (call || colon)
                    report.add(file, t[i + 2].line, true,
                               "unknown " + std::string(colon ? "method" : "function") + " '" + method + "' of " +
                                   owner->name);
            }
            continue;
        }
        if (!call)
            continue;
        // Functions of a module take no object, so a colon would pass the module as an extra first
        // argument. Such a call is reported once and left there, as its argument count would be
        // off by one.
        bool module = api.find_module(owner->name) != nullptr;
        if (colon && (fn->dot || module)) {
            report.add(file, t[i + 2].line, true,
                       "'" + method + "' is called with a dot: " + t[i].text + "." + method + "(...)");
            continue;
        }
        CallArgs args = read_call_args(t, i + 3);
        int count = int(args.args.size());
        // Called with a dot, a method takes its object as the first argument.
        if (!colon && !fn->dot && !module)
            count--;
        // A negative maximum means there is no upper limit. Too few arguments are not reported
        // when the last one is expandable, since "f(g())" may supply more values than can be seen.
        int min = fn->min_args(), max = fn->max_args();
        std::string what = owner->name + (colon ? ":" : ".") + method;
        if (count < min && !args.expandable)
            report.add(file, t[i + 2].line, true,
                       what + " takes at least " + std::to_string(min) + " argument" + (min == 1 ? "" : "s") +
                           ", given " + std::to_string(count));
        else if (max >= 0 && count > max)
            report.add(file, t[i + 2].line, false,
                       what + " takes at most " + std::to_string(max) + " argument" + (max == 1 ? "" : "s") +
                           ", given " + std::to_string(count));
        // Handlers: a function literal's parameters get the types the callback is given.
        size_t offset = colon || fn->dot || module ? 0 : 1;
        for (size_t a = 0; a < args.args.size() && a >= offset && a - offset < fn->args.size(); a++) {
            size_t first = args.args[a].first;
            if (!(t[first].kind == TOKEN_NAME && t[first].text == "function" && is_op(t[first + 1], "(")))
                continue;
            // A type that is not "fun(...)" gives an empty list, and the loop below does nothing.
            // The handler's body comes later in the token list, so the types set here are in place
            // by the time the walk gets there.
            std::vector<ApiParam> params = fun_params(fn->args[a - offset].type);
            size_t k = first + 2;
            for (const ApiParam& p : params) {
                if (t[k].kind != TOKEN_NAME)
                    break;
                // Parameters are matched by position, whatever the script calls them. One whose
                // type is no class is erased, so that an outer variable of the same name doesn't
                // lend it a class.
                if (api.find_class(plain_type(p.type)))
                    types[t[k].text] = plain_type(p.type);
                else
                    types.erase(t[k].text);
                k++;
                if (!is_op(t[k], ","))
                    break;
                k++;
            }
        }
        for (size_t a = offset; a < args.args.size() && a - offset < fn->args.size(); a++) {
            const ApiShape* shape = api.find_shape(plain_type(fn->args[a - offset].type));
            if (shape && shape->closed)
                check_shape_literal(api, *shape, t, args.args[a], file, what, report);
        }
        for (const auto& fm : FILE_METHODS) {
            if (method != fm[0])
                continue;
            // "2" gives index 1 after a colon, and index 2 when the object is written as the first
            // argument.
            size_t pos = size_t(fm[1][0] - '1') + offset;
            if (pos >= args.args.size())
                break;
            auto [first, last] = args.args[pos];
            // The argument must be a lone string token. "'img/' .. name" has three, and such a
            // path is known only at run time.
            if (last == first + 1 && t[first].kind == TOKEN_STRING)
                names.push_back({method, t[first].text, t[first].line});
            else if (method == "try_chain_vfs_encrypted")
                names.push_back({method, "", t[i + 2].line});  // chains an archive named at run time
        }
        if (method == "invalidate" && owner->name == "Talvik.Window" && offset < args.args.size())
            check_rectangle_literal(t, args.args[offset], file, t[i + 2].line, report);
    }
}

// Matches by the tokens around the name. Fields don't count, nor do "local name" and "local
// function name". "name == x" doesn't either, as "==" is a token of its own.
bool script_sets_global(const std::string& source, const std::string& name) {
    std::vector<Token> t = tokenize(source);
    std::vector<std::string> locals;
    // Starts at 1 because each test looks at the token before. A script that opens with "function
    // name(" is still found, with the name at index 1.
    for (size_t i = 1; i + 1 < t.size(); i++) {
        if (t[i].kind != TOKEN_NAME || t[i].text != name)
            continue;
        bool after_local = t[i - 1].kind == TOKEN_NAME && t[i - 1].text == "local";
        bool after_function = t[i - 1].kind == TOKEN_NAME && t[i - 1].text == "function";
        if (after_function && !(i >= 2 && t[i - 2].kind == TOKEN_NAME && t[i - 2].text == "local") &&
            is_op(t[i + 1], "("))
            return true;
        bool field = is_op(t[i - 1], ".") || is_op(t[i - 1], ":");
        if (!after_local && !field && !after_function && is_op(t[i + 1], "="))
            return true;
    }
    // At the very start of the chunk there is no token before the name.
    return t.size() > 1 && t[0].kind == TOKEN_NAME && t[0].text == name && is_op(t[1], "=");
}

}  // namespace talvik
