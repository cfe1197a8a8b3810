#pragma once
// Device-side command frame parser, fed byte by byte.
//   A5 code                            plain command (every command the host issues)
//   A5 code|80 len payload... xor      payload form; xor covers every byte before it
// Codes with bit 7 set that the device knows as plain commands (90, 92, D0, ...) are taken
// as plain; any other code with bit 7 set starts the payload form. Bytes outside a frame
// (console text, noise) are skipped.
#include <cstdint>
#include <vector>

namespace lidarsim {

struct Command {
    uint8_t code = 0;              // with the payload flag removed for the payload form
    std::vector<uint8_t> payload;
};

class CommandParser {
public:
    // Returns true when `byte` completed a command, stored in `out`.
    bool feed(uint8_t byte, Command* out);
    void reset() { state_ = State::Sync; }
    static bool isPlainCode(uint8_t code);

private:
    enum class State { Sync, Code, Length, Payload, Checksum };
    State state_ = State::Sync;
    uint8_t code_ = 0;
    uint8_t length_ = 0;
    uint8_t xor_ = 0;
    std::vector<uint8_t> payload_;
};

}  // namespace lidarsim
