// tests/support/json.h - a small JSON reader for the tests of the tools' JSON: the document as
// a tree, and its keys as paths ("attempts.each[].t_s") with the type of each value, so that a
// test can hold a report to the documented schema and read its figures as numbers.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testjson {

struct Value {
    enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0.0;
    bool integral = false;  // written without a fraction or an exponent
    std::string text;
    std::vector<Value> items;                       // array
    std::vector<std::pair<std::string, Value>> members;  // object, in order

    // The member name of an object (nullptr when there is none).
    const Value* get(const std::string& name) const {
        for (const auto& m : members)
            if (m.first == name) return &m.second;
        return nullptr;
    }
    // A member by a dotted path ("attempts.total").
    const Value* at(const std::string& path) const {
        const Value* v = this;
        size_t from = 0;
        while (v != nullptr && from <= path.size()) {
            const size_t dot = path.find('.', from);
            v = v->get(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        return v;
    }
};

// The type as the schema names it: "null", "boolean", "integer", "number", "string", "array",
// "object".
inline const char* type_name(const Value& v) {
    switch (v.type) {
        case Value::Type::kNull: return "null";
        case Value::Type::kBoolean: return "boolean";
        case Value::Type::kNumber: return v.integral ? "integer" : "number";
        case Value::Type::kString: return "string";
        case Value::Type::kArray: return "array";
        case Value::Type::kObject: return "object";
    }
    return "";
}

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // False with error() set at the first fault; a document must hold one value and nothing else.
    bool parse(Value& out) {
        skip();
        if (!value(out)) return false;
        skip();
        if (i_ != s_.size()) return fail("text after the value");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why + " at byte " + std::to_string(i_);
        return false;
    }
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    bool literal(const char* word) {
        const std::string w = word;
        if (s_.compare(i_, w.size(), w) != 0) return fail("bad literal");
        i_ += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (s_[i_] != '"') return fail("expected a string");
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20) return fail("a control character in a string");
            if (c == '\\') {
                if (++i_ >= s_.size()) return fail("a cut escape");
                const char e = s_[i_];
                if (e == 'u') {
                    if (i_ + 4 >= s_.size()) return fail("a cut \\u escape");
                    const long code = std::strtol(s_.substr(i_ + 1, 4).c_str(), nullptr, 16);
                    if (code > 0x7f) return fail("a \\u escape beyond ASCII");
                    out += static_cast<char>(code);
                    i_ += 4;
                } else if (e == '"' || e == '\\' || e == '/') {
                    out += e;
                } else if (e == 'n') {
                    out += '\n';
                } else if (e == 't') {
                    out += '\t';
                } else {
                    return fail("an unknown escape");
                }
            } else {
                out += static_cast<char>(c);
            }
            ++i_;
        }
        if (i_ >= s_.size()) return fail("an unterminated string");
        ++i_;
        return true;
    }
    bool value(Value& v) {
        if (i_ >= s_.size()) return fail("expected a value");
        const char c = s_[i_];
        if (c == '{') {
            v.type = Value::Type::kObject;
            ++i_;
            skip();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            for (;;) {
                skip();
                std::string name;
                if (!string(name)) return false;
                skip();
                if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
                ++i_;
                skip();
                Value member;
                if (!value(member)) return false;
                if (v.get(name) != nullptr) return fail("the key '" + name + "' twice");
                v.members.emplace_back(name, member);
                skip();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.type = Value::Type::kArray;
            ++i_;
            skip();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            for (;;) {
                skip();
                Value item;
                if (!value(item)) return false;
                v.items.push_back(item);
                skip();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.type = Value::Type::kString;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.type = Value::Type::kBoolean;
            v.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.type = Value::Type::kNull;
            return literal("null");
        }
        const size_t start = i_;
        if (s_[i_] == '-') ++i_;
        bool digits = false, fraction = false;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' ||
                                  s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' ||
                                  (s_[i_] == '-' && i_ > start))) {
            digits = digits || (s_[i_] >= '0' && s_[i_] <= '9');
            fraction = fraction || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E';
            ++i_;
        }
        if (!digits) return fail("expected a value");
        v.type = Value::Type::kNumber;
        char* end = nullptr;
        const std::string number = s_.substr(start, i_ - start);
        v.number = std::strtod(number.c_str(), &end);
        if (*end != '\0') return fail("a malformed number");
        v.integral = !fraction;
        return true;
    }

    const std::string s_;  // a copy: the parser may be made from a temporary
    size_t i_ = 0;
    std::string error_;
};

// Every key path of a document with the types found at it: objects' members by name, arrays'
// items as "[]" ("attempts.each[].t_s"). A path seen with several types lists each once.
inline void key_types(const Value& v, const std::string& path,
                      std::map<std::string, std::vector<std::string>>& out) {
    if (!path.empty()) {
        std::vector<std::string>& types = out[path];
        const std::string t = type_name(v);
        bool seen = false;
        for (const std::string& x : types) seen = seen || x == t;
        if (!seen) types.push_back(t);
    }
    if (v.type == Value::Type::kObject) {
        for (const auto& m : v.members) key_types(m.second, path.empty() ? m.first : path + "." + m.first, out);
    } else if (v.type == Value::Type::kArray) {
        for (const Value& item : v.items) key_types(item, path + "[]", out);
    }
}

// ---- The documented schema ----

// One key of a schema table: its path, the types it may have (alternatives given with "or":
// "number or null"), and whether only the scenario mode writes it.
struct SchemaKey {
    std::string path;
    std::vector<std::string> types;
    bool scenario_only = false;
};

namespace detail {

inline std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline std::vector<std::string> split(const std::string& s, const std::string& by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(by, from);
        out.push_back(trim(s.substr(from, at == std::string::npos ? std::string::npos : at - from)));
        if (at == std::string::npos) return out;
        from = at + by.size();
    }
}

// "a.{b,c}.{d,e}" as each of its paths, with the types of each alternative of the first group
// that has as many types as alternatives ("integer, string" for "{code,name}").
inline void expand(const std::string& key, const std::vector<std::string>& types, bool scenario,
                   std::vector<SchemaKey>& out) {
    const size_t open = key.find('{');
    if (open == std::string::npos) {
        out.push_back({key, types, scenario});
        return;
    }
    const size_t close = key.find('}', open);
    const std::vector<std::string> alternatives = split(key.substr(open + 1, close - open - 1), ",");
    for (size_t k = 0; k < alternatives.size(); ++k) {
        std::vector<std::string> t = types;
        if (types.size() > 1 && types.size() == alternatives.size()) t = {types[k]};
        expand(key.substr(0, open) + alternatives[k] + key.substr(close + 1), t, scenario, out);
    }
}

}  // namespace detail

// The rows of the table headed "| key | type | in | meaning |" in a documentation page. A type
// cell lists one type per alternative of the key's braces ("integer, string"), or one type for
// all of them, whose alternatives are joined by "or".
inline std::vector<SchemaKey> read_schema(const std::string& page) {
    std::vector<SchemaKey> keys;
    const size_t at = page.find("| key | type | in | meaning |");
    if (at == std::string::npos) return keys;
    size_t line_start = page.find('\n', page.find('\n', at) + 1) + 1;  // past the separator row
    while (line_start < page.size() && page[line_start] == '|') {
        const size_t end = page.find('\n', line_start);
        const std::vector<std::string> cells =
            detail::split(page.substr(line_start + 1, end - line_start - 2), "|");
        line_start = end + 1;
        if (cells.size() < 3) continue;
        std::string key = cells[0];
        if (key.size() >= 2 && key.front() == '`' && key.back() == '`') key = key.substr(1, key.size() - 2);
        std::vector<std::string> per_alternative = detail::split(cells[1], ",");
        std::vector<SchemaKey> expanded;
        detail::expand(key, per_alternative, cells[2] == "scenario", expanded);
        for (SchemaKey& k : expanded) {
            // Each key's alternatives of type.
            std::vector<std::string> alts;
            for (const std::string& t : k.types)
                for (const std::string& a : detail::split(t, " or ")) alts.push_back(a);
            k.types = alts;
            keys.push_back(k);
        }
    }
    return keys;
}

// What in a document does not follow the schema, one line each: a key it does not list, a value
// of another type (an integer stands for a number), a key it lists that is missing where its
// object is there (the keys of the scenario mode only when scenario is true).
inline std::vector<std::string> schema_problems(const Value& doc, const std::vector<SchemaKey>& schema,
                                                bool scenario) {
    std::vector<std::string> problems;
    std::map<std::string, std::vector<std::string>> found;
    key_types(doc, "", found);
    std::map<std::string, const SchemaKey*> by_path;
    for (const SchemaKey& k : schema) by_path[k.path] = &k;
    for (const auto& f : found) {
        auto it = by_path.find(f.first);
        if (it == by_path.end()) {
            problems.push_back("'" + f.first + "' is not in the schema");
            continue;
        }
        if (it->second->scenario_only && !scenario)
            problems.push_back("'" + f.first + "' belongs to the scenario mode only");
        for (const std::string& t : f.second) {
            bool allowed = false;
            for (const std::string& a : it->second->types)
                allowed = allowed || a == t || (a == "number" && t == "integer");
            if (!allowed) problems.push_back("'" + f.first + "' is " + t);
        }
    }
    for (const SchemaKey& k : schema) {
        if (k.scenario_only && !scenario) continue;
        if (found.count(k.path) != 0) continue;
        // Missing: an error where the object that holds it is there. (An array's items are
        // missing only from an empty array.)
        if (k.path.size() > 2 && k.path.compare(k.path.size() - 2, 2, "[]") == 0) continue;
        const size_t dot = k.path.rfind('.');
        if (dot == std::string::npos) {
            problems.push_back("'" + k.path + "' is missing");
            continue;
        }
        auto p = found.find(k.path.substr(0, dot));
        if (p == found.end()) continue;
        bool holds = false;
        for (const std::string& t : p->second) holds = holds || t == "object";
        if (holds) problems.push_back("'" + k.path + "' is missing");
    }
    return problems;
}

// The schema docs/tools-reference.md documents (the source tree from COMPASS_SOURCE_DIR, as every
// test has it), and the problems of a document against it, one line each ("" when it holds).
inline std::vector<SchemaKey> documented_schema() {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    if (root == nullptr) return {};
    return read_schema(testfiles::read_file(std::string(root) + "/docs/tools-reference.md"));
}

inline std::string schema_report(const std::string& text, bool scenario, Value& doc) {
    Parser parser(text);
    if (!parser.parse(doc)) return "not JSON: " + parser.error();
    const std::vector<SchemaKey> schema = documented_schema();
    if (schema.size() < 100) return "no schema table in docs/tools-reference.md";
    std::string out;
    for (const std::string& p : schema_problems(doc, schema, scenario)) out += p + "\n";
    return out;
}

}  // namespace testjson
