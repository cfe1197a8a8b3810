#pragma once
// Firmware package files (.lumirak) and their names. No Qt, no I/O besides whole-file reads,
// so every parser here is a pure function over bytes or text.
//
// A package of n bytes (integers little-endian):
//   0 .. n-17    the image, AES-128-CBC encrypted, no padding (n-16 a multiple of 16)
//   n-16 .. n-13 CRC-32 of the decrypted image (reflected table 0xEDB88320, register
//                starting at 0, no final inversion)
//   n-12 .. n-5  trailer words 1 and 2, carried along unchanged
//   n-4  .. n-1  trailer word 3; its top byte (file byte n-1) non-zero = erase the whole chip
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace firmware {

// The AES key and initial vector are settings, never part of the program. They are the
// same for module and base packages and for the base configuration page.
constexpr const char* kKeySetting = "firmware/packageKey";  // 32 hex digits
constexpr const char* kIvSetting = "firmware/packageIv";    // 32 hex digits

struct PackageKey {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};
    bool set = false;
};

// 32 hexadecimal digits into 16 bytes.
bool parseHex16(const std::string& text, std::array<uint8_t, 16>* out);
// A key file: the key, then the IV, each as 32 hex digits on its own line. The error text
// never contains the file's contents.
bool parseKeyFile(const std::string& text, PackageKey* key, std::string* error);
bool readKeyFile(const std::string& path, PackageKey* key, std::string* error);
// The message when no key is set, naming the settings.
std::string missingKeyMessage();

uint32_t packageCrc32(const uint8_t* data, size_t length, uint32_t crc = 0);

struct PackageTrailer {
    uint32_t crc = 0;
    uint32_t word1 = 0, word2 = 0, word3 = 0;
    bool eraseAll() const { return (word3 >> 24) != 0; }
};

enum class PackageError { None, NoKey, Unreadable, Empty, TooShort, NotBlockMultiple, Crypto, CrcMismatch };

struct OpenedPackage {
    PackageError error = PackageError::None;
    std::string message;
    std::vector<uint8_t> image;   // decrypted (also filled when only the CRC is wrong)
    PackageTrailer trailer;
    uint32_t computedCrc = 0;
    size_t fileSize = 0;
    bool ok() const { return error == PackageError::None; }
};

// Decrypts and checks a whole package file's bytes.
OpenedPackage openPackageBytes(const std::vector<uint8_t>& file, const PackageKey& key);
OpenedPackage openPackage(const std::string& path, const PackageKey& key);

// Encrypts the image and appends the trailer (its CRC, words 1-3). The image length must
// be a non-zero multiple of 16.
bool sealPackageBytes(const std::vector<uint8_t>& image, uint32_t word1, uint32_t word2, uint32_t word3,
                      const PackageKey& key, std::vector<uint8_t>* out, std::string* error);
bool sealPackage(const std::vector<uint8_t>& image, uint32_t word1, uint32_t word2, uint32_t word3,
                 const PackageKey& key, const std::string& path, std::string* error);

// AES-128-CBC without padding over whole 16-byte blocks.
bool aesCbc(bool encrypt, const PackageKey& key, const uint8_t* in, size_t length, std::vector<uint8_t>* out);

// Minimum image sizes: a base image covers the base's 32 KB flash with its configuration
// page at 0x7C00; a module image covers the key-value pages at 0xF000 and 0xF800.
constexpr size_t kMinBaseImageBytes = 32768;    // longer than 32767
constexpr size_t kMinModuleImageBytes = 65536;
constexpr size_t kModuleFlashPageBytes = 1024;
// The shortest image a package of `part` ('M' module, 'P' base) may hold. A module image
// with erase-all must bring the pages at 0xF000 and 0xF800 that the device's blocks are
// carried into; one without erase-all carries nothing and leaves the pages it does not reach
// alone, so one flash page is enough.
constexpr size_t minImageBytes(char part, bool eraseAll)
{
    return part == 'P' ? kMinBaseImageBytes : eraseAll ? kMinModuleImageBytes : kModuleFlashPageBytes;
}

// ---- file names ----------------------------------------------------------------------

// MODEL-PART-HxxVxxRxx[-Tyyyymmdd]-D.lumirak, e.g. K7-M-H01V02R05-1.lumirak, and the names of
// downloaded packages, MODEL-PART-<version list line>.lumirak, e.g. K7-M-H01V02R41.lumirak.
struct PackageName {
    std::string model;  // one capital, one or two digits 1-9, up to five letters
    char part = 'M';    // M module ("Master"), P base ("Platform")
    int hardware = 0, major = 0, minor = 0;
    bool dated = false;
    int year = 0, month = 0, day = 0;
    int digit = 0;        // -1 for a downloaded package's name
    bool online = false;  // named by the version list's line (no trailing digit)
};
// Parses the name without directory (an exact match); nullopt outside the grammar.
std::optional<PackageName> parsePackageName(const std::string& fileName);
// The name of the release's other part: only the part letter changes. Empty when the
// name is outside the grammar. Works on a path (the directory is kept).
std::string pairedPackagePath(const std::string& path, char part);

// The offline choice of a package file: checks its name against the model and the parts
// ticked for upgrade and finds the other part's package next to it.
struct OfflineSelection {
    bool ok = false;
    std::string message;       // the dialog's text when not ok
    std::string masterPath;    // module package
    std::string platformPath;  // base package
    bool skipMaster = true, skipPlatform = true;
    bool moduleTicked = false, baseTicked = false;  // the boxes afterwards
};
OfflineSelection selectOfflinePackage(const std::string& path, const std::string& model, bool moduleTicked,
                                      bool baseTicked, const std::function<bool(const std::string&)>& exists);

// ---- online version list ---------------------------------------------------------------

struct DeviceVersion {
    int major = 0;     // firmware major
    int minor = 0;     // firmware minor
    int hardware = 0;  // hardware version
};
struct VersionOffer {
    std::string label;         // v<V>.<R/10>.<R%10>
    std::string line;          // the matched line
    std::string masterFile;    // <model>-M-<line>.lumirak
    std::string platformFile;  // <model>-P-<line>.lumirak, empty for single-board models
};
std::string versionLabel(int major, int minor);
// Models whose name holds "K", "W" or "H7" get a base package per offer.
bool hasPlatformPackage(const std::string& model);
// Two-board models ("K" or "H7" in the name) for the offline selection.
bool isTwoBoardModel(const std::string& model);
// Lines ("\r\n" separated) matching HxxVxxRxx or HxxVxxRxx-Tyyyymmdd exactly that are newer
// than the device and fit its hardware, in file order.
std::vector<VersionOffer> parseVersionList(const std::string& text, const std::string& model,
                                           const DeviceVersion& device);
std::string versionListUrl(const std::string& baseUrl, const std::string& model);
std::string packageUrl(const std::string& baseUrl, const std::string& model, const std::string& fileName);

// A regular file read whole, at most kMaxInputFileBytes (firmware/input_file.h, which also
// bounds each kind of file on its own).
bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);

}  // namespace firmware
