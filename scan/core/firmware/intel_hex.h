#pragma once
// Intel HEX reader for flash jobs whose file name contains ".hex".
//   :10 0000 00 <16 data bytes> <checksum>   data at offset 0x0000 of the current base
//   :02 0000 04 0800 F2                      extended linear address: base 0x08000000
//   :00 0000 01 FF                           end of file
// Gaps between data records are filled with 0xFF. The image starts at the first data
// record; an address below that start is an error.
#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

bool parseIntelHex(const std::string& text, uint32_t* start, std::vector<uint8_t>* image, std::string* error);

}  // namespace firmware
