// tests/support/xml.h - a small checker of well-formed XML, for the tests of the tools' pictures.
//
//   std::vector<testxml::Element> elements;
//   std::string error;
//   testxml::parse(document, elements, error)   false, with the first fault, unless the document
//                                               is well-formed: one root element, every tag
//                                               closed in order, attributes quoted and each
//                                               given once, only the predefined and numeric
//                                               character references, no character XML forbids
//
// The elements come in document order, each with its attributes and its own character data
// (references resolved), which is what a test asks of a plot: is this panel there, what does
// this label say. Processing instructions, comments and an XML declaration are passed over;
// a DOCTYPE or CDATA is refused (the pictures have none).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testxml {

// A recursive-descent parser walks a byte string once and fills a flat vector of elements, with
// depth recording the nesting. parse() hands the text to a Parser, whose document() accepts blanks
// and comments around one root, and element() calls itself for a child. The methods share one
// cursor, at_, and each step that succeeds leaves it just past what it read. A fault stores its
// reason, returns false up through the callers, and becomes the error text together with the
// cursor's position.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the character data directly inside it
    int depth = 0;     // 0 for the root

    // An absent attribute and one given as empty both return an empty string; a caller that must
    // tell them apart has to look in attributes itself.
    std::string attribute(const std::string& key) const {
        const auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
};

namespace detail {

// Bytes from 0x80 up are accepted so that UTF-8 names pass without being decoded. The cast is
// needed because plain char may be signed, which would make those bytes negative.
inline bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

inline bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An instance is good for one run, since the cursor starts at 0 and is not reset.
class Parser {
public:
    Parser(const std::string& doc, std::vector<Element>& out) : s_(doc), out_(out) {}

    // On success error is left as the caller passed it, so the return value is what to test.
    bool run(std::string& error) {
        if (!document()) {
            error = "at byte " + std::to_string(at_) + ": " + why_;
            return false;
        }
        return true;
    }

private:
    // Returns false so that a caller can record the reason and give up in one return statement.
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    bool more() const { return at_ < s_.size(); }
    // compare() cuts the range at the end of the text, so a remainder shorter than w is unequal
    // rather than read past. It throws if at_ is beyond size(), which the guarded advances
    // prevent.
    bool starts(const char* w) const { return s_.compare(at_, std::char_traits<char>::length(w), w) == 0; }
    void skip_space() {
        while (more() && space(s_[at_])) ++at_;
    }

    bool name(std::string& n) {
        if (!more() || !name_start(s_[at_])) return fail("a name expected");
        const size_t from = at_;
        while (more() && name_char(s_[at_])) ++at_;
        n = s_.substr(from, at_ - from);
        return true;
    }

    // A reference after '&', appended to out as its character (ASCII references only matter
    // here; others are kept as '?').
    bool reference(std::string& out) {
        // The cursor is still on '&'. The distance limit leaves up to nine characters between '&'
        // and ';', enough for "#x10ffff", and stops a stray '&' from pairing with a distant
        // semicolon.
        const size_t semi = s_.find(';', at_);
        if (semi == std::string::npos || semi - at_ > 10) return fail("'&' that begins no reference");
        const std::string r = s_.substr(at_ + 1, semi - at_ - 1);
        // The cursor moves before the name is judged, so a fault found below is reported at the
        // byte after the ';'.
        at_ = semi + 1;
        if (r == "lt") out += '<';
        else if (r == "gt") out += '>';
        else if (r == "amp") out += '&';
        else if (r == "quot") out += '"';
        else if (r == "apos") out += '\'';
        else if (r.size() > 1 && r[0] == '#') {
            // Only a small x marks hexadecimal. In "&#X41;" the X is taken as a decimal digit and
            // refused.
            const bool hex = r[1] == 'x';
            const std::string digits = r.substr(hex ? 2 : 1);
            if (digits.empty()) return fail("an empty character reference");
            long v = 0;
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                if (d < 0) return fail("a bad character reference");
                // For "&#x41;" v goes 4, then 4 * 16 + 1 = 65, which is 'A'.
                v = v * (hex ? 16 : 10) + d;
                // Checked after every digit, so v never exceeds 0x10ffff * 16 + 15 = 17825791 and
                // cannot overflow even a 32-bit long.
                if (v > 0x10ffff) return fail("a character reference out of range");
            }
            if (v < 0x20 && v != 0x9 && v != 0xa && v != 0xd) {
                return fail("a reference to a character XML forbids");
            }
            out += v < 0x80 ? static_cast<char>(v) : '?';
        } else {
            return fail("an unknown entity '" + r + "'");
        }
        return true;
    }

    bool allowed(char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return fail("a control character");
        return true;
    }

    bool misc() {  // comments, processing instructions and blanks between the markup
        for (;;) {
            skip_space();
            if (starts("<!--")) {
                // The search starts after the four opening characters; otherwise "<!-->" would
                // close itself with its own dashes. The processing instruction below skips its
                // "<?" for the same reason.
                const size_t end = s_.find("-->", at_ + 4);
                if (end == std::string::npos) return fail("an unclosed comment");
                at_ = end + 3;
            } else if (starts("<?")) {
                const size_t end = s_.find("?>", at_ + 2);
                if (end == std::string::npos) return fail("an unclosed processing instruction");
                at_ = end + 2;
            } else {
                return true;
            }
        }
    }

    // Expects the cursor on '<' and leaves it just past the element's end. It recurses once per
    // nesting level, so stack use grows with the depth of the document.
    bool element(int depth) {
        Element e;
        e.depth = depth;
        ++at_;  // '<'
        if (!name(e.name)) return false;
        for (;;) {
            // Noted before the blanks are skipped but judged only after the test for the tag's
            // end, so <a/> needs no blank while a="1"b="2" is refused.
            const bool blank = more() && space(s_[at_]);
            skip_space();
            if (!more()) return fail("a tag that never ends");
            if (starts("/>") || s_[at_] == '>') break;
            if (!blank) return fail("attributes must be separated by blanks");
            std::string key;
            if (!name(key)) return false;
            skip_space();
            if (!more() || s_[at_] != '=') return fail("'=' expected after " + key);
            ++at_;
            skip_space();
            if (!more() || (s_[at_] != '"' && s_[at_] != '\'')) return fail("an unquoted value");
            // The value runs to the same quote that opened it, so the other kind may stand inside.
            const char quote = s_[at_++];
            std::string value;
            while (more() && s_[at_] != quote) {
                if (s_[at_] == '<') return fail("'<' in an attribute value");
                if (!allowed(s_[at_])) return false;
                if (s_[at_] == '&') {
                    if (!reference(value)) return false;
                } else {
                    value += s_[at_++];
                }
            }
            if (!more()) return fail("an attribute value that never ends");
            ++at_;
            // emplace() leaves an existing key alone and reports false, which is how a repeated
            // attribute is noticed.
            if (!e.attributes.emplace(key, value).second) return fail("attribute " + key + " twice");
        }
        // An index is kept, not a reference, because children push to the same vector and may move
        // its storage. Pushing before the content is read puts a parent ahead of its children.
        // Text is added to out_[index]; the local e serves only for its name from here on.
        const size_t index = out_.size();
        out_.push_back(e);
        if (starts("/>")) {
            at_ += 2;
            return true;
        }
        ++at_;  // '>'
        for (;;) {
            if (!more()) return fail("<" + e.name + "> is never closed");
            const char c = s_[at_];
            if (c == '<') {
                if (starts("</")) {
                    at_ += 2;
                    std::string closing;
                    if (!name(closing)) return false;
                    skip_space();
                    if (!more() || s_[at_] != '>') return fail("'>' expected");
                    ++at_;
                    if (closing != e.name) {
                        return fail("</" + closing + "> closes <" + e.name + ">");
                    }
                    return true;
                }
                // Must come before the "<!" test below, which would match a comment as well.
                if (starts("<!--") || starts("<?")) {
                    if (!misc()) return false;
                    continue;
                }
                if (starts("<!")) return fail("a DOCTYPE or CDATA section");
                if (!element(depth + 1)) return false;
            } else if (c == '&') {
                if (!reference(out_[index].text)) return false;
            } else {
                // Looks back at the raw text, so "]]&gt;" passes although it resolves to the same
                // characters. The at_ >= 2 test keeps the subtraction from wrapping below zero.
                if (c == '>' && at_ >= 2 && s_.compare(at_ - 2, 2, "]]") == 0) {
                    return fail("']]>' in character data");
                }
                if (!allowed(c)) return false;
                out_[index].text += c;
                ++at_;
            }
        }
    }

    bool document() {
        if (!misc()) return false;
        // misc() has already passed over an XML declaration, since it begins with "<?". Whatever
        // "<!" is left here is not a comment.
        if (!more() || s_[at_] != '<' || starts("<!")) return fail("no root element");
        if (!element(0)) return false;
        if (!misc()) return false;
        if (more()) return fail("something after the root element");
        return true;
    }

    // Both are references, so the document and the vector must outlive the parser.
    const std::string& s_;
    std::vector<Element>& out_;
    size_t at_ = 0;
    std::string why_;
};

}  // namespace detail

// Elements from an earlier call are dropped first. After a failure the vector still holds those
// whose start tags were read before the fault.
inline bool parse(const std::string& doc, std::vector<Element>& elements, std::string& error) {
    elements.clear();
    detail::Parser p(doc, elements);
    return p.run(error);
}

}  // namespace testxml
