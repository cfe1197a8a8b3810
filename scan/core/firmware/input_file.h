#pragma once
// Files the user names as input (packages, key files, images, restore files, ...): only a
// regular file is read, and only up to a bound set per kind of file. A directory, a device
// such as /dev/zero or a FIFO is refused from its fstat before a byte is read (the open does
// not wait for a FIFO's writer), and an oversized file is refused from its size, so no input
// can make a tool hang or read until memory runs out. No Qt: the firmware library, the core
// and the command-line tool share it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

// Largest file accepted per kind. Each is far above any real file of that kind (the largest
// flash of a supported board is 1 MiB) yet small enough to hold in memory without thought.
constexpr size_t kMaxPackageFileBytes = 4u * 1024 * 1024;      // an encrypted .lumirak package
constexpr size_t kMaxKeyFileBytes = 4u * 1024;                 // key and IV, 32 hex digits each
constexpr size_t kMaxImageFileBytes = 16u * 1024 * 1024;       // a raw image or an Intel HEX text
constexpr size_t kMaxRestoreFileBytes = 4u * 1024 * 1024;      // a parameter backup (JSON)
constexpr size_t kMaxCalibrationFileBytes = 1u * 1024 * 1024;  // the host calibration file
constexpr size_t kMaxPublicKeyFileBytes = 64u * 1024;          // a PEM public key
// Anything else read whole (the upgrade's scratch and backup files among them).
constexpr size_t kMaxInputFileBytes = 64u * 1024 * 1024;

// Opens `path` without following it into a wait (O_NONBLOCK) and checks that it is a
// regular file of at most `maxBytes`. False with *error ("PATH: is a directory", "PATH: is
// not a regular file (a FIFO)", "PATH: N bytes, more than the M accepted", or the errno text)
// otherwise. Used where a file is only named now and read later (before a device session).
bool checkInputFile(const std::string& path, size_t maxBytes, std::string* error);

// Reads the regular file `path` whole into *out under the same rules; a file that grows past
// `maxBytes` while it is read is refused too.
bool readInputFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error);
bool readInputFile(const std::string& path, size_t maxBytes, std::string* out, std::string* error);

}  // namespace firmware
