/*
 * Quotes strings for JSON output and parses JSON text into a tree of JsonValue. Reader walks the
 * text once with a single position, p_, that the parsing methods share and move forward. value()
 * looks at one character to choose a method, and object() and array() call it again for their
 * contents. A false from any of them passes straight up and ends the parse, so there is no
 * recovery and the output may then be half filled.
 */
#include "stream/json_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace cloudwend {
namespace stream {

std::string jsonQuote(const std::string& text)
{
    std::string s = "\"";
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and pass the
    // control character test below. This way UTF-8 text is copied unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

const JsonValue* JsonValue::member(const char* key) const
{
    if (type != Type::Object) return nullptr;
    // Searches from the back, so the last of several members with the same key wins. The pointer
    // refers into this object and lasts only while its members are not changed.
    for (auto it = object.rbegin(); it != object.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

namespace {

class Reader {
public:
    // The text is not copied and needs no terminating zero, since reads are bounded by end_; it
    // must outlive the Reader.
    Reader(const char* p, size_t n) : p_(p), end_(p + n) {}

    bool document(JsonValue* out)
    {
        space();
        if (!value(out, 0)) return false;
        space();
        // Anything but white space after the value makes the document invalid, so "1 2" and
        // "truex" are refused here.
        return p_ == end_;
    }

private:
    void space()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }
    // Expects white space to be skipped already and a fresh out: "false" sets only the type and
    // leaves boolean at its default. Depth counts open containers, so a scalar adds nothing and
    // "[[1]]" reaches 2.
    bool value(JsonValue* out, int depth)
    {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"':
            out->type = JsonValue::Type::String;
            return string(&out->string);
        case 't':
            out->type = JsonValue::Type::Bool;
            out->boolean = true;
            return literal("true");
        case 'f':
            out->type = JsonValue::Type::Bool;
            return literal("false");
        case 'n':
            out->type = JsonValue::Type::Null;
            return literal("null");
        default:
            out->type = JsonValue::Type::Number;
            return number(&out->number);
        }
    }
    bool object(JsonValue* out, int depth)
    {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
        if (depth > kMaxJsonDepth) return false;
        out->type = JsonValue::Type::Object;
        ++p_;
        space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            if (p_ == end_ || *p_ != '"') return false;
            std::pair<std::string, JsonValue> m;
            if (!string(&m.first)) return false;
            space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            space();
            if (!value(&m.second, depth)) return false;
            // Duplicate keys are all kept in input order; member() chooses among them.
            out->object.push_back(std::move(m));
            space();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }
    bool array(JsonValue* out, int depth)
    {
        if (depth > kMaxJsonDepth) return false;
        out->type = JsonValue::Type::Array;
        ++p_;
        space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            JsonValue v;
            if (!value(&v, depth)) return false;
            out->array.push_back(std::move(v));
            space();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            // After a comma the loop demands another value, so "[1,]" fails when value() meets the
            // ']'.
            if (*p_ != ',') return false;
            ++p_;
        }
    }
    // Writes cp as one to four bytes. The caller has already ruled out lone surrogates, and a
    // joined pair cannot exceed 0x10FFFF, so four bytes are enough.
    static void utf8(std::string* s, unsigned long cp)
    {
        if (cp < 0x80) {
            *s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *s += static_cast<char>(0xC0 | (cp >> 6));
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *s += static_cast<char>(0xE0 | (cp >> 12));
            *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *s += static_cast<char>(0xF0 | (cp >> 18));
            *s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned long* out)
    {
        // Checks the length before reading; p_ moves only when all four digits are valid.
        if (end_ - p_ < 4) return false;
        unsigned long v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p_[i];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned long>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned long>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned long>(c - 'A' + 10);
            else return false;
        }
        p_ += 4;
        *out = v;
        return true;
    }
    // Appends to out, so the caller passes an empty string. Raw control characters are refused,
    // while bytes from 0x80 up are copied without checking that they form valid UTF-8.
    bool string(std::string* out)
    {
        ++p_;  // the opening quote
        while (p_ < end_) {
            const unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (p_ == end_) return false;
            const char e = *p_++;
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned long cp = 0;
                if (!hex4(&cp)) return false;
                // A high surrogate must be followed at once by an escaped low one, because only
                // the pair names a character.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned long low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool number(double* out)
    {
        // The JSON grammar first: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
        const char* start = p_;
        const char* q = p_;
        auto digit = [&](const char* x) { return x < end_ && *x >= '0' && *x <= '9'; };
        if (q < end_ && *q == '-') ++q;
        if (!digit(q)) return false;
        // A leading zero ends the integer part. For "01" the number is 0 and the left-over 1 makes
        // the caller fail.
        if (*q == '0') ++q;
        else while (digit(q)) ++q;
        if (q < end_ && *q == '.') {
            ++q;
            if (!digit(q)) return false;
            while (digit(q)) ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (!digit(q)) return false;
            while (digit(q)) ++q;
        }
        // from_chars ignores the locale, so the decimal point is always '.'. It would also accept
        // "inf" and "nan", which the grammar check above has already kept out.
        const auto r = std::from_chars(start, q, *out);
        // Out of range (1e999): refused, as no id can be that large anyway.
        if (r.ec != std::errc() || r.ptr != q) return false;
        // The shared position moves only after the conversion has succeeded.
        p_ = q;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool parseJson(const char* text, size_t size, JsonValue* out)
{
    *out = JsonValue();
    // The output was reset just before, so nothing from an earlier parse mixes with the new tree.
    // When this returns false, out may hold the part read so far and should not be used.
    Reader r(text, size);
    return r.document(out);
}

}  // namespace stream
}  // namespace cloudwend
