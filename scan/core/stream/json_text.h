#pragma once
// The little JSON the stream needs: quoting for the messages it writes, and a reader for the
// clients' messages. The reader is strict (RFC 8259), bounded in depth, locale-independent,
// and keeps nothing once its value is gone, whatever the input (the JSON reader of Qt 5
// leaks with repeated keys, which a client could send forever).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cloudwend {
namespace stream {

// JSON string literal of `text`, quotes included; control characters as \u00XX.
std::string jsonQuote(const std::string& text);

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;                                   // UTF-8
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;  // in order; a repeated key: the last counts

    bool isObject() const { return type == Type::Object; }
    bool isArray() const { return type == Type::Array; }
    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }
    // The member named `key` of an object (the last one of that name), or null.
    const JsonValue* member(const char* key) const;
};

// Maximum nesting of arrays and objects the reader accepts.
constexpr int kMaxJsonDepth = 32;

// False when the text is not one JSON value (surrounding white space allowed).
bool parseJson(const char* text, size_t size, JsonValue* out);

}  // namespace stream
}  // namespace cloudwend
