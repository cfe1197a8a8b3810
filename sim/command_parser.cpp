/*
 * Recovers commands from a byte stream with a state machine that keeps its place between calls, so
 * a frame may arrive split anywhere. The byte after A5 goes through isPlainCode(), which decides
 * whether the command is complete or a checksummed payload follows.
 */
#include "command_parser.h"

#include <algorithm>
#include <array>

namespace lidarsim {

bool CommandParser::isPlainCode(uint8_t code)
{
    if (code < 0x80) return true;
    // Framed commands and console commands that go out as two bytes.
    static const std::array<uint8_t, 32> kPlainHigh = {
        0x90, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0xC6, 0xC7, 0xD0, 0xD1, 0xD9, 0xEB, 0xF2, 0xF3, 0xA5,
        0xAA, 0xBD, 0xC2, 0xC3, 0xC8, 0xC9, 0xCA, 0xCB, 0xD5, 0xD6, 0xDA, 0xEE, 0xF0, 0xF7, 0xFA, 0xFC};
    return std::find(kPlainHigh.begin(), kPlainHigh.end(), code) != kPlainHigh.end();
}

bool CommandParser::feed(uint8_t byte, Command* out)
{
    switch (state_) {
    case State::Sync:
        if (byte == 0xA5) state_ = State::Code;
        return false;
    case State::Code:
        // A5 is itself a plain code, so A5 A5 completes command A5 instead of restarting the sync.
        if (isPlainCode(byte)) {
            state_ = State::Sync;
            out->code = byte;
            out->payload.clear();
            return true;
        }
        code_ = byte;
        // Seeded with the sync byte, which is not stored: A5 B0 01 02 needs checksum 16 and yields
        // code 30.
        xor_ = static_cast<uint8_t>(0xA5 ^ byte);
        payload_.clear();
        state_ = State::Length;
        return false;
    case State::Length:
        length_ = byte;
        xor_ ^= byte;
        // An empty payload must skip Payload, which compares the size only after adding a byte and
        // would never match 0.
        state_ = length_ ? State::Payload : State::Checksum;
        return false;
    case State::Payload:
        payload_.push_back(byte);
        xor_ ^= byte;
        if (payload_.size() == length_) state_ = State::Checksum;
        return false;
    case State::Checksum:
        // Bytes of a rejected frame are not rescanned for an A5, and `out` stays untouched.
        state_ = State::Sync;
        if (byte != xor_) return false;  // a broken frame is ignored, as a device would
        out->code = static_cast<uint8_t>(code_ & 0x7F);
        out->payload = payload_;
        return true;
    }
    return false;
}

}  // namespace lidarsim
