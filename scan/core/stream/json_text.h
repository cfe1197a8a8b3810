#pragma once
#include <string>

namespace cloudwend {
namespace stream {

// JSON string literal of `text`, quotes included; control characters as \u00XX.
std::string jsonQuote(const std::string& text);

}  // namespace stream
}  // namespace cloudwend
