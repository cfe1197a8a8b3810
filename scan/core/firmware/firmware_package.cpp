/*
 * Opens and seals encrypted firmware packages, and reads the file names and version lists that
 * lead to them. Opening goes from a bounded file read through length checks, trailer, decryption
 * and checksum, and stops at the first failure with an error code and a message. Sealing builds
 * the same layout, so both sides must agree on the trailer's order and on the checksum being taken
 * over the plain image. Both need a key whose set flag is true, as parseKeyFile leaves it. The
 * offline choice and the pairing of module and base packages share one name parser. Apart from
 * tables and patterns built once, nothing is kept between calls.
 */
#include "firmware/firmware_package.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

#include "firmware/input_file.h"
#include "lidar_models.h"

namespace firmware {

namespace {
constexpr size_t kTrailerBytes = 16;
constexpr size_t kBlockBytes = 16;

// Built from single bytes, so the result does not depend on the host's byte order or on alignment:
// 78 56 34 12 gives 0x12345678. Four bytes must be readable at p.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The inverse of le32; it appends, so the order of calls is the order in the file.
void putLe32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Returns -1 for a character that is no hexadecimal digit, which parseHex16 tests before it
// combines two digits.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The carriage return counts as blank, so a key file with Windows line ends parses like any other.
// A string of blanks only comes back empty.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
}  // namespace

// The length must be exact, so a prefix such as 0x is refused. On a bad digit the bytes before it
// have already been stored, so *out is only meaningful when this returns true.
bool parseHex16(const std::string& text, std::array<uint8_t, 16>* out)
{
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parseKeyFile(const std::string& text, PackageKey* key, std::string* error)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The comparison includes text.size(): a text ending in a newline yields one last empty line,
    // which is dropped below like other blank lines.
    while (start <= text.size()) {
        const size_t eol = text.find('\n', start);
        const std::string line = trim(text.substr(start, eol == std::string::npos ? std::string::npos : eol - start));
        if (!line.empty()) lines.push_back(line);
        if (eol == std::string::npos) break;
        start = eol + 1;
    }
    // Parsed into a local key and copied at the end, so a failure leaves the caller's key as it
    // was, even when the first line was good.
    PackageKey k;
    if (lines.size() != 2 || !parseHex16(lines[0], &k.key) || !parseHex16(lines[1], &k.iv)) {
        if (error) *error = "a key file holds the key and then the IV, each as 32 hexadecimal digits on its own line";
        return false;
    }
    k.set = true;
    *key = k;
    return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error)
{
    return readInputFile(path, kMaxInputFileBytes, out, error);
}

bool readKeyFile(const std::string& path, PackageKey* key, std::string* error)
{
    std::vector<uint8_t> bytes;
    // A read error is passed on as readInputFile words it; only a parse error gets the path put in
    // front here.
    if (!readInputFile(path, kMaxKeyFileBytes, &bytes, error)) return false;
    std::string why;
    if (!parseKeyFile(std::string(bytes.begin(), bytes.end()), key, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

std::string missingKeyMessage()
{
    return std::string("no package key set: set ") + kKeySetting + " and " + kIvSetting +
           " (32 hexadecimal digits each) or give a key file";
}

// Without a final inversion the result can be handed back as crc to continue over the next chunk,
// giving the same value as one call over both. The single byte 0x01 from a start of 0 gives
// table[1], 0x77073096.
uint32_t packageCrc32(const uint8_t* data, size_t length, uint32_t crc)
{
    // The table is built on the first call and shared afterwards; the language makes that
    // initialisation happen once even with several threads.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int b = 0; b < 8; ++b) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// One routine for both directions. The input must not lie inside *out, because *out is resized
// before the input is read, and length must fit the int that OpenSSL takes.
bool aesCbc(bool encrypt, const PackageKey& key, const uint8_t* in, size_t length, std::vector<uint8_t>* out)
{
    if (length % kBlockBytes != 0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data(), encrypt ? 1 : 0) != 1)
        return false;
    // With padding left on, encryption would add a block and decryption would check and strip one,
    // so the output would no longer be as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block more than the data, the spare room OpenSSL may ask for in its output; the resize
    // below cuts it back to the bytes really produced.
    out->assign(length + kBlockBytes, 0);
    int n = 0, tail = 0;
    if (length > 0 && EVP_CipherUpdate(ctx.get(), out->data(), &n, in, static_cast<int>(length)) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out->data() + n, &tail) != 1) return false;
    out->resize(static_cast<size_t>(n + tail));
    return out->size() == length;
}

// The cheap checks come first, so the key is not used until the lengths make sense. A file of 1040
// bytes, for example, splits into 1024 bytes of image, which is 64 blocks, and the 16-byte
// trailer.
OpenedPackage openPackageBytes(const std::vector<uint8_t>& file, const PackageKey& key)
{
    OpenedPackage p;
    p.fileSize = file.size();
    // Returns a copy of p with whatever was filled in so far, so a caller can still look at the
    // trailer or at both checksums after a mismatch.
    auto fail = [&](PackageError e, const std::string& m) {
        p.error = e;
        p.message = m;
        return p;
    };
    if (!key.set) return fail(PackageError::NoKey, missingKeyMessage());
    if (file.empty()) return fail(PackageError::Empty, "the package is empty");
    // Exactly 16 bytes is refused too, since that would leave no image. The test also keeps the
    // subtraction below from wrapping.
    if (file.size() <= kTrailerBytes)
        return fail(PackageError::TooShort, "the package (" + std::to_string(file.size()) +
                                                " bytes) is not longer than its 16-byte trailer");
    const size_t imageLen = file.size() - kTrailerBytes;
    if (imageLen % kBlockBytes != 0)
        return fail(PackageError::NotBlockMultiple, "the package's image (" + std::to_string(imageLen) +
                                                        " bytes) is not a whole number of 16-byte blocks");
    const uint8_t* t = file.data() + imageLen;
    p.trailer.crc = le32(t);
    p.trailer.word1 = le32(t + 4);
    p.trailer.word2 = le32(t + 8);
    p.trailer.word3 = le32(t + 12);
    if (!aesCbc(false, key, file.data(), imageLen, &p.image)) {
        // Drops output that a failed decryption may have left, so an image is present only after a
        // complete pass.
        p.image.clear();
        return fail(PackageError::Crypto, "the package could not be decrypted");
    }
    p.computedCrc = packageCrc32(p.image.data(), p.image.size());
    // With no padding to check, decrypting with the wrong key succeeds and yields noise; this
    // comparison is where a wrong key shows, just like a damaged file.
    if (p.computedCrc != p.trailer.crc) {
        char b[128];
        std::snprintf(b, sizeof b, "checksum mismatch: the package says 0x%08X, the image gives 0x%08X",
                      p.trailer.crc, p.computedCrc);
        return fail(PackageError::CrcMismatch, b);
    }
    return p;
}

// An unreadable file is reported as its own error before any key check; later failures get the
// path in front of their message.
OpenedPackage openPackage(const std::string& path, const PackageKey& key)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readInputFile(path, kMaxPackageFileBytes, &bytes, &error)) {
        OpenedPackage p;
        p.error = PackageError::Unreadable;
        p.message = error;
        return p;
    }
    OpenedPackage p = openPackageBytes(bytes, key);
    if (!p.ok()) p.message = path + ": " + p.message;
    return p;
}

bool sealPackageBytes(const std::vector<uint8_t>& image, uint32_t word1, uint32_t word2, uint32_t word3,
                      const PackageKey& key, std::vector<uint8_t>* out, std::string* error)
{
    if (!key.set) {
        if (error) *error = missingKeyMessage();
        return false;
    }
    if (image.empty() || image.size() % kBlockBytes != 0) {
        if (error)
            *error = "the image (" + std::to_string(image.size()) + " bytes) is not a whole number of 16-byte blocks";
        return false;
    }
    // aesCbc replaces the contents of *out, so it must run before the trailer is appended.
    if (!aesCbc(true, key, image.data(), image.size(), out)) {
        if (error) *error = "encryption failed";
        return false;
    }
    // Taken over the plain image, as openPackageBytes compares it after decrypting. The four words
    // go out in the order in which they are read back.
    putLe32(out, packageCrc32(image.data(), image.size()));
    putLe32(out, word1);
    putLe32(out, word2);
    putLe32(out, word3);
    return true;
}

bool sealPackage(const std::vector<uint8_t>& image, uint32_t word1, uint32_t word2, uint32_t word3,
                 const PackageKey& key, const std::string& path, std::string* error)
{
    std::vector<uint8_t> bytes;
    // Sealed in memory first, so a missing key or a bad length never truncates an existing file at
    // path.
    if (!sealPackageBytes(image, word1, word2, word3, key, &bytes, error)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state
    // tested next.
    out.close();
    if (!out) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// ---- names ------------------------------------------------------------------------------

namespace {
// The group numbers are used by parsePackageName: 1 model, 2 part, 3 to 5 the version fields, 6
// the trailing digit. A group added here shifts them.
const std::regex& plainName()
{
    static const std::regex r(R"((^[A-Z][1-9]{1,2}[A-Za-z]{0,5})-(M|P)-H(\d{2})V(\d{2})R(\d{2})-(\d{1})\.(lumirak)$)");
    return r;
}
// Groups 6 to 8 are year, month and day here, which moves the trailing digit to group 9.
const std::regex& datedName()
{
    static const std::regex r(
        R"((^[A-Z][1-9]{1,2}[A-Za-z]{0,5})-(M|P)-H(\d{2})V(\d{2})R(\d{2})-T(\d{4})(\d{2})(\d{2})-(\d{1})\.(lumirak)$)");
    return r;
}
// Packages downloaded from the update server are named by the version list's line alone:
// MODEL-PART-<line>.lumirak, the line being HxxVxxRxx or HxxVxxRxx-Tyyyymmdd.
const std::regex& onlineName()
{
    // Group 6 is the whole optional date part, so year, month and day are groups 7 to 9.
    static const std::regex r(
        R"((^[A-Z][1-9]{1,2}[A-Za-z]{0,5})-(M|P)-H(\d{2})V(\d{2})R(\d{2})(-T(\d{4})(\d{2})(\d{2}))?\.(lumirak)$)");
    return r;
}
std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// The patterns exclude one another: only the first two end in a single digit, and only the second
// of these has a date. The number groups hold at most four digits, so std::stoi can neither fail
// nor overflow.
std::optional<PackageName> parsePackageName(const std::string& fileName)
{
    std::smatch m;
    PackageName n;
    if (std::regex_match(fileName, m, plainName())) {
        n.digit = std::stoi(m[6]);
    } else if (std::regex_match(fileName, m, datedName())) {
        n.dated = true;
        n.year = std::stoi(m[6]);
        n.month = std::stoi(m[7]);
        n.day = std::stoi(m[8]);
        n.digit = std::stoi(m[9]);
    } else if (std::regex_match(fileName, m, onlineName())) {
        n.online = true;
        n.digit = -1;
        if (m[6].matched) {
            n.dated = true;
            n.year = std::stoi(m[7]);
            n.month = std::stoi(m[8]);
            n.day = std::stoi(m[9]);
        }
    } else {
        return std::nullopt;
    }
    n.model = m[1];
    n.part = m[2].str()[0];
    n.hardware = std::stoi(m[3]);
    n.major = std::stoi(m[4]);
    n.minor = std::stoi(m[5]);
    return n;
}

std::string pairedPackagePath(const std::string& path, char part)
{
    const std::string name = baseName(path);
    const auto parsed = parsePackageName(name);
    if (!parsed) return std::string();
    // The part letter sits right after "<model>-"; a capital M inside the model (H7Max)
    // stays as it is.
    std::string paired = name;
    // In K7-M-H01V02R05-1.lumirak the model is two characters long, so index 3 is the part letter.
    // Everything else stays, so the pair shares version, date and digit.
    paired[parsed->model.size() + 1] = part;
    return path.substr(0, path.size() - name.size()) + paired;
}

// The file check comes in through exists, so the choice can be made without touching the disk. A
// failure leaves ok false and both skip flags true.
OfflineSelection selectOfflinePackage(const std::string& path, const std::string& model, bool moduleTicked,
                                      bool baseTicked, const std::function<bool(const std::string&)>& exists)
{
    OfflineSelection r;
    r.moduleTicked = moduleTicked;
    r.baseTicked = baseTicked;
    const auto name = parsePackageName(baseName(path));
    if (!name) {
        r.message = "文件格式不正确";
        return r;
    }
    // A single-board model takes a module package only; the boxes are then set to match, whatever
    // was ticked before.
    if (!isTwoBoardModel(model)) {
        if (name->part != 'M') {
            r.message = "固件错误";
            return r;
        }
        r.ok = true;
        r.masterPath = r.platformPath = path;
        r.skipMaster = false;
        r.skipPlatform = true;
        r.moduleTicked = true;
        r.baseTicked = false;
        return r;
    }
    const bool module = name->part == 'M';
    // The chosen file must belong to a ticked part; a base package with only the module box ticked
    // is refused.
    if ((module && !moduleTicked) || (!module && !baseTicked)) {
        r.message = "升级固件不匹配";
        return r;
    }
    const bool otherWanted = module ? baseTicked : moduleTicked;
    // When the other part is not wanted, its path stays equal to the chosen one and its skip flag
    // below tells the caller to leave it out.
    std::string other = path;
    if (otherWanted) {
        other = pairedPackagePath(path, module ? 'P' : 'M');
        if (!exists(other)) {
            r.message = "升级固件缺失";
            return r;
        }
    }
    r.ok = true;
    r.masterPath = module ? path : other;
    r.platformPath = module ? other : path;
    r.skipMaster = !moduleTicked;
    r.skipPlatform = !baseTicked;
    return r;
}

// ---- version list -------------------------------------------------------------------------

std::string versionLabel(int major, int minor)
{
    // The minor number is split into two digits: major 2 and minor 41 give v2.4.1, minor 5 gives
    // v2.0.5.
    return "v" + std::to_string(major) + "." + std::to_string(minor / 10) + "." + std::to_string(minor % 10);
}

bool hasPlatformPackage(const std::string& model)
{
    return lumirak::models::hasBase(model);
}

bool isTwoBoardModel(const std::string& model)
{
    return lumirak::models::choosesBasePackage(model);
}

std::vector<VersionOffer> parseVersionList(const std::string& text, const std::string& model,
                                           const DeviceVersion& device)
{
    static const std::regex plain(R"(H(\d{2})V(\d{2})R(\d{2}))");
    static const std::regex dated(R"(H(\d{2})V(\d{2})R(\d{2})-T(\d{4})(\d{2})(\d{2}))");
    std::vector<VersionOffer> offers;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t eol = text.find("\r\n", start);
        // Only the pair of carriage return and line feed ends a line, and a last line without it
        // still counts.
        const std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        std::smatch m;
        if (std::regex_match(line, m, plain) || std::regex_match(line, m, dated)) {
            const int h = std::stoi(m[1]), v = std::stoi(m[2]), r = std::stoi(m[3]);
            // Compared as a pair, major first: with a device at 2.41, V03R00 is newer and V02R41
            // is not. The date plays no part.
            const bool newer = v > device.major || (v == device.major && r > device.minor);
            // The offer's hardware number may be higher than the device's but not lower.
            if (newer && h >= device.hardware) {
                VersionOffer o;
                o.label = versionLabel(v, r);
                o.line = line;
                o.masterFile = model + "-M-" + line + ".lumirak";
                if (hasPlatformPackage(model)) o.platformFile = model + "-P-" + line + ".lumirak";
                offers.push_back(o);
            }
        }
        if (eol == std::string::npos) break;
        start = eol + 2;
    }
    return offers;
}

// Parts are joined as they are, without escaping, so baseUrl should come without a trailing slash.
std::string versionListUrl(const std::string& baseUrl, const std::string& model)
{
    return baseUrl + "/" + model + "/update.txt";
}

std::string packageUrl(const std::string& baseUrl, const std::string& model, const std::string& fileName)
{
    return baseUrl + "/" + model + "/" + fileName;
}

}  // namespace firmware
