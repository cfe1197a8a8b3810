// Firmware packages, names, the version list and the Intel HEX reader.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "firmware/firmware_package.h"
#include "firmware/intel_hex.h"
#include "temp_files.h"

using namespace firmware;
using Bytes = std::vector<uint8_t>;

namespace {

// Tests the path of a firmware update from names and lists to bytes: package checksum, sealing and
// opening, key files, package names, offline selection, the online version list and Intel HEX
// images. Most tests walk a table of inputs with the expected result or refusal. The package tests
// share one key and IV, which testKey parses and the openssl command receives as text, so both
// sides encrypt alike. Expected checksums come from a separate bitwise CRC, so the code under test
// is not compared with itself.
const char* kKeyHex = "000102030405060708090a0b0c0d0e0f";
const char* kIvHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// Goes through parseKeyFile, so the package tests also depend on key parsing. ASSERT macros need a
// void function, which is why a parse failure is only recorded here and the key is returned
// regardless.
PackageKey testKey()
{
    PackageKey k;
    std::string error;
    EXPECT_TRUE(parseKeyFile(std::string(kKeyHex) + "\n" + kIvHex + "\n", &k, &error)) << error;
    return k;
}

Bytes patternImage(size_t n)
{
    Bytes b(n);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, cut to 1. Blocks swapped or repeated at that distance would therefore
    // change the image.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return b;
}

// An independent bitwise form of the package CRC: reflected 0xEDB88320, start 0, no final inversion.
uint32_t referenceCrc(const Bytes& d)
{
    uint32_t c = 0;
    for (uint8_t b : d) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

using testing_support::writeFile;

void putLe(Bytes* out, uint32_t v)
{
    // Lowest byte first: 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

TEST(PackageCrc, IsTheUninvertedVariant)
{
    const std::string s = "123456789";
    const Bytes d(s.begin(), s.end());
    EXPECT_EQ(packageCrc32(d.data(), d.size()), 0x2DFD2D88u);
    EXPECT_NE(packageCrc32(d.data(), d.size()), 0xCBF43926u);  // the common CRC-32 of the same bytes
    const Bytes img = patternImage(4096);
    EXPECT_EQ(packageCrc32(img.data(), img.size()), referenceCrc(img));
}

TEST(Package, MadeByTheOpensslCommandLineOpens)
{
    const std::string dir = testing_support::tempDir("cloudwend-pkg");
    const Bytes image = patternImage(4096);
    writeFile(dir + "/plain.bin", image);
    // -nopad keeps the output as long as the input, which works because 4096 bytes are exactly 256
    // cipher blocks. With padding openssl would add another 16 bytes and the trailer would no
    // longer follow the image directly. The test needs openssl on the PATH.
    const std::string cmd = std::string("openssl enc -aes-128-cbc -nopad -K ") + kKeyHex + " -iv " + kIvHex + " -in " + dir +
                            "/plain.bin -out " + dir + "/enc.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes file;
    std::string error;
    ASSERT_TRUE(readWholeFile(dir + "/enc.bin", &file, &error)) << error;
    ASSERT_EQ(file.size(), image.size());
    // The trailer is 16 unencrypted bytes after the ciphertext: the checksum, then three words.
    // The checksum covers the plain image, so it can only be compared after decryption.
    putLe(&file, referenceCrc(image));
    putLe(&file, 0x11223344);
    putLe(&file, 0x55667788);
    // Stored little-endian this ends the file with the byte 01, and eraseAll is expected to be
    // true for it. The sealing test below uses 0x00FFFFFF, whose last byte is 00, for the opposite
    // answer.
    putLe(&file, 0x01000000);
    writeFile(dir + "/K7-M-H01V02R05-1.lumirak", file);

    const OpenedPackage p = openPackage(dir + "/K7-M-H01V02R05-1.lumirak", testKey());
    ASSERT_TRUE(p.ok()) << p.message;
    EXPECT_EQ(p.image, image);
    EXPECT_EQ(p.trailer.word1, 0x11223344u);
    EXPECT_EQ(p.trailer.word2, 0x55667788u);
    EXPECT_TRUE(p.trailer.eraseAll());

    // Our sealing gives the very same bytes.
    Bytes sealed;
    // Equal bytes are possible only because key, IV and trailer words are all fixed; CBC adds
    // nothing random of its own.
    ASSERT_TRUE(sealPackageBytes(image, 0x11223344, 0x55667788, 0x01000000, testKey(), &sealed, &error)) << error;
    EXPECT_EQ(sealed, file);

    // A flipped bit in the encrypted image or in the checksum is refused. (Words 1-3 are
    // carried along outside the checksum by the format.)
    for (size_t at : {size_t(0), size_t(1000), image.size() - 1, image.size(), image.size() + 3}) {
        Bytes bad = file;
        // Each round damages a fresh copy, so only one bit differs. Offsets 4096 and 4099 are the
        // first and last checksum bytes. A flipped ciphertext bit garbles its own block after
        // decryption and flips one bit in the next, if there is one.
        bad[at] ^= 0x10;
        const OpenedPackage q = openPackageBytes(bad, testKey());
        EXPECT_EQ(q.error, PackageError::CrcMismatch) << "byte " << at;
    }
}

TEST(Package, BadInputIsRefusedWithAReason)
{
    const PackageKey key = testKey();
    struct Case {
        const char* name;
        size_t size;
        PackageError error;
        const char* says;
    };
    // Sizes are written as trailer plus image. 16 + 33 leaves 33 bytes, which is two blocks and
    // one byte over, so it fails on length. 16 + 64 leaves four whole blocks and gets as far as
    // the checksum. A bare trailer of 16 bytes counts as too short, not as an empty image.
    const Case cases[] = {
        {"empty file", 0, PackageError::Empty, "empty"},
        {"only a trailer", 16, PackageError::TooShort, "trailer"},
        {"shorter than its trailer", 9, PackageError::TooShort, "trailer"},
        {"not a multiple of 16", 16 + 33, PackageError::NotBlockMultiple, "16-byte blocks"},
        {"random bytes", 16 + 64, PackageError::CrcMismatch, "checksum mismatch"},
    };
    for (const Case& c : cases) {
        const OpenedPackage p = openPackageBytes(Bytes(c.size, 0x5A), key);
        EXPECT_EQ(p.error, c.error) << c.name;
        EXPECT_NE(p.message.find(c.says), std::string::npos) << c.name << ": " << p.message;
    }
    // 64 bytes leave a 48-byte image, a valid length, so the missing key is what must be reported.
    // The message has to name the setting where the user can supply it.
    const OpenedPackage noKey = openPackageBytes(Bytes(64, 0), PackageKey());
    EXPECT_EQ(noKey.error, PackageError::NoKey);
    EXPECT_NE(noKey.message.find(kKeySetting), std::string::npos) << noKey.message;
    EXPECT_EQ(openPackage("/nonexistent/x.lumirak", key).error, PackageError::Unreadable);
}

TEST(Package, SealRefusesImagesThatAreNotWholeBlocks)
{
    std::string error;
    Bytes out;
    // Sealing does not pad: one byte short of a block, one byte over and an empty image are all
    // refused. 32767 is one less than the 32768 bytes accepted below.
    for (size_t n : {size_t(0), size_t(15), size_t(17), size_t(32767)}) {
        EXPECT_FALSE(sealPackageBytes(Bytes(n, 1), 0, 0, 0, testKey(), &out, &error)) << n;
    }
    EXPECT_FALSE(sealPackageBytes(Bytes(32, 1), 0, 0, 0, PackageKey(), &out, &error));
    EXPECT_NE(error.find(kKeySetting), std::string::npos);
    ASSERT_TRUE(sealPackageBytes(Bytes(32768, 1), 1, 2, 0x00FFFFFF, testKey(), &out, &error));
    const OpenedPackage p = openPackageBytes(out, testKey());
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p.trailer.eraseAll());  // last byte 0
}

TEST(PackageKeyFile, KeyThenIvOnTheirOwnLines)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const std::string k = kKeyHex, iv = kIvHex;
    // Line endings, surrounding spaces and blank lines are tolerated, and the final newline is
    // optional. What remains must be exactly two lines of 32 hex digits: k.substr(1) has 31, and a
    // third line is an error instead of being ignored.
    const Case cases[] = {
        {k + "\n" + iv + "\n", true},
        {k + "\r\n" + iv, true},
        {"  " + k + "  \n\n" + iv + "\n\n", true},
        {k + iv + "\n", false},
        {k + "\n", false},
        {k + "\n" + iv + "\n" + iv + "\n", false},
        {k.substr(1) + "\n" + iv + "\n", false},
        {"zz" + k.substr(2) + "\n" + iv + "\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        PackageKey key;
        std::string error;
        EXPECT_EQ(parseKeyFile(c.text, &key, &error), c.ok) << c.text;
        if (!c.ok) {
            // Most rejected texts contain the whole key, so a message that quoted the offending
            // line would fail here.
            EXPECT_EQ(error.find(k), std::string::npos) << "the key must never show in a message";
            // Holds even when the first line was a good key and only the IV was missing, so
            // callers can rely on the flag after a failure.
            EXPECT_FALSE(key.set);
        }
    }
}

TEST(PackageNames, GrammarAndPairing)
{
    struct Case {
        const char* name;
        bool ok;
        const char* model;
        char part;
        int h, v, r;
        bool dated;
    };
    // The whole name must match, so a trailing space is refused, and "1xlumirak" shows that the
    // dot is literal. Numbers have two digits and are read as decimal: H02V10R15 gives 2, 10 and
    // 15. The optional T field needs eight digits; T2026120 has seven.
    const Case cases[] = {
        {"K7-M-H01V02R05-1.lumirak", true, "K7", 'M', 1, 2, 5, false},
        {"K7-P-H01V02R05-T20240131-3.lumirak", true, "K7", 'P', 1, 2, 5, true},
        {"H7Max-M-H02V10R15-0.lumirak", true, "H7Max", 'M', 2, 10, 15, false},
        {"S12abcde-M-H01V01R01-1.lumirak", true, "S12abcde", 'M', 1, 1, 1, false},
        {"K7-X-H01V02R05-1.lumirak", false, "", 0, 0, 0, 0, false},
        {"k7-M-H01V02R05-1.lumirak", false, "", 0, 0, 0, 0, false},
        {"K0-M-H01V02R05-1.lumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H1V02R05-1.lumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R05-12.lumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R05-1xlumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R05-1.lumirak ", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R05-1.bin", false, "", 0, 0, 0, 0, false},
        // Downloaded packages: the version list's line, no trailing digit.
        {"K7-M-H01V02R41.lumirak", true, "K7", 'M', 1, 2, 41, false},
        {"K7-P-H01V02R41-T20261201.lumirak", true, "K7", 'P', 1, 2, 41, true},
        {"K7-M-H01V02R41-T2026120.lumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R41-.lumirak", false, "", 0, 0, 0, 0, false},
        {"K7-M-H01V02R41.lumirak ", false, "", 0, 0, 0, 0, false},
        {"", false, "", 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const auto n = parsePackageName(c.name);
        ASSERT_EQ(n.has_value(), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(n->model, c.model) << c.name;
        EXPECT_EQ(n->part, c.part) << c.name;
        EXPECT_EQ(n->hardware, c.h) << c.name;
        EXPECT_EQ(n->major, c.v) << c.name;
        EXPECT_EQ(n->minor, c.r) << c.name;
        EXPECT_EQ(n->dated, c.dated) << c.name;
    }
    // Only the part letter changes: the M of H7Max and of the directory stay.
    EXPECT_EQ(pairedPackagePath("/data/MM/H7Max-M-H02V10R15-0.lumirak", 'P'), "/data/MM/H7Max-P-H02V10R15-0.lumirak");
    // The date and the final digit are carried over, so a sibling is found only if it comes from
    // the same release.
    EXPECT_EQ(pairedPackagePath("K7-P-H01V02R05-T20240131-3.lumirak", 'M'), "K7-M-H01V02R05-T20240131-3.lumirak");
    EXPECT_EQ(pairedPackagePath("notapackage.lumirak", 'P'), "");
    EXPECT_EQ(pairedPackagePath("/dl/K7-M-H01V02R41.lumirak", 'P'), "/dl/K7-P-H01V02R41.lumirak");
}

TEST(PackageNames, OfflineSelectionPairsModuleAndBase)
{
    const std::string m = "/pk/K7-M-H01V02R05-1.lumirak", p = "/pk/K7-P-H01V02R05-1.lumirak";
    const std::string hm = "/pk/H7Max-M-H01V02R05-1.lumirak", hp = "/pk/H7Max-P-H01V02R05-1.lumirak";
    // The existence check is passed in as a function, so no files are needed. This one acts as a
    // folder that holds the M packages without their P siblings.
    auto onlyM = [&](const std::string& f) { return f == m || f == hm; };
    auto both = [](const std::string&) { return true; };
    struct Case {
        const char* name;
        std::string path, model;
        bool modTick, baseTick;
        std::function<bool(const std::string&)> exists;
        std::string message, master, platform;
        bool skipM, skipP;
    };
    // When one half is skipped, both path fields hold the chosen file, so a caller must go by the
    // skip flags and not by an empty path. With both boxes ticked the user may pick either half,
    // and the other is derived from its name and must exist. The S2 accepts its M package even
    // with the module box off.
    const Case cases[] = {
        {"bad name", "/pk/firmware.lumirak", "K7", true, true, both, "文件格式不正确", "", "", true, true},
        {"single-board takes M", "/pk/S2-M-H01V02R05-1.lumirak", "S2", false, true, both, "",
         "/pk/S2-M-H01V02R05-1.lumirak", "/pk/S2-M-H01V02R05-1.lumirak", false, true},
        {"single-board refuses P", "/pk/S2-P-H01V02R05-1.lumirak", "S2", true, false, both, "固件错误", "", "", true, true},
        {"module package, module box off", m, "K7", false, true, both, "升级固件不匹配", "", "", true, true},
        {"module and base: sibling found", m, "K7", true, true, both, "", m, p, false, false},
        {"module and base: sibling missing", m, "K7", true, true, onlyM, "升级固件缺失", "", "", true, true},
        {"only the base needs no module", p, "K7", false, true, onlyM, "", p, p, true, false},
        {"H7Max keeps its M", hp, "H7Max", true, true, both, "", hm, hp, false, false},
    };
    for (const Case& c : cases) {
        const OfflineSelection r = selectOfflinePackage(c.path, c.model, c.modTick, c.baseTick, c.exists);
        EXPECT_EQ(r.ok, c.message.empty()) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        // After a refusal only the message is compared; the path and skip columns of those rows
        // are not checked.
        if (!r.ok) continue;
        EXPECT_EQ(r.masterPath, c.master) << c.name;
        EXPECT_EQ(r.platformPath, c.platform) << c.name;
        EXPECT_EQ(r.skipMaster, c.skipM) << c.name;
        EXPECT_EQ(r.skipPlatform, c.skipP) << c.name;
    }
}

TEST(VersionList, OffersNewerVersionsThatFitTheHardware)
{
    struct Case {
        const char* text;
        const char* model;
        DeviceVersion device;
        std::vector<std::string> labels;
    };
    // The device's first two numbers are compared with V and R, the third with H. An equal version
    // is not offered, and neither is V01R99 to a device at 2.10, since V outranks R. H must not be
    // below the device's number: H02 is withheld from hardware 3, while H03 is offered to hardware
    // 2. Lines that do not match completely, such as one with a trailing space, are skipped
    // without spoiling the rest.
    const Case cases[] = {
        {"H01V02R15\r\n", "K7", {2, 10, 1}, {"v2.1.5"}},
        {"H01V02R15\r\n", "K7", {2, 15, 1}, {}},
        {"H02V03R00", "K7", {2, 10, 3}, {}},
        {"H01V02R15 \r\nH01V02R16", "K7", {2, 10, 1}, {"v2.1.6"}},
        {"H03V03R01-T20240501\r\ngarbage\r\nH03V01R99\r\n", "K7", {2, 10, 2}, {"v3.0.1"}},
        {"H01V02R15\nH01V02R16\r\n", "K7", {2, 10, 1}, {}},  // bare LF is not a line break
        {"", "K7", {2, 10, 1}, {}},
    };
    for (const Case& c : cases) {
        const auto offers = parseVersionList(c.text, c.model, c.device);
        std::vector<std::string> labels;
        for (const auto& o : offers) labels.push_back(o.label);
        EXPECT_EQ(labels, c.labels) << c.text;
    }
    const auto k7 = parseVersionList("H01V02R15", "K7", {2, 10, 1});
    // Must stop the test on failure, because the lines below index the first offer.
    ASSERT_EQ(k7.size(), 1u);
    EXPECT_EQ(k7[0].masterFile, "K7-M-H01V02R15.lumirak");
    EXPECT_EQ(k7[0].platformFile, "K7-P-H01V02R15.lumirak");
    // An empty platform name marks a model without a separate base package, as with the S2; the W3
    // has one.
    EXPECT_EQ(parseVersionList("H01V02R15", "S2", {2, 10, 1})[0].platformFile, "");
    EXPECT_EQ(parseVersionList("H01V02R15", "W3", {2, 10, 1})[0].platformFile, "W3-P-H01V02R15.lumirak");
    // The two digits of the minor number become separate parts: 15 reads as 1.5, and R01 above as
    // 0.1.
    EXPECT_EQ(versionLabel(2, 15), "v2.1.5");
    EXPECT_EQ(versionListUrl("https://example.test/fw", "K7"), "https://example.test/fw/K7/update.txt");
}

TEST(IntelHex, RecordsGapsAndBases)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        uint32_t start;
        Bytes image;
    };
    // All bytes of a record, checksum included, must sum to 0 modulo 256: 02+00+00+04+08+00 is 0E,
    // so F2 completes it and F3 fails. A linear base of 0800 is shifted by 16 bits and a segment
    // base of 1000 by 4, giving 0x08000000 and 0x10000. Data at offsets 0 and 3 leaves two bytes
    // to fill. Moving the base below the first data address is refused even though no data follows
    // it.
    const Case cases[] = {
        {"linear base and data", ":020000040800F2\n:0400000001020304F2\n:00000001FF\n", true, 0x08000000, {1, 2, 3, 4}},
        {"gap filled with 0xFF", ":020000040800F2\r\n:0100000011EE\r\n:0100030022DA\r\n:00000001FF\r\n", true, 0x08000000,
         {0x11, 0xFF, 0xFF, 0x22}},
        {"starts at the first data record", ":020000040800F2\n:047C0000DEADBEEF48\n:00000001FF\n", true, 0x08007C00,
         {0xDE, 0xAD, 0xBE, 0xEF}},
        {"segment base", ":020000021000EC\n:010000009966\n:00000001FF\n", true, 0x10000, {0x99}},
        {"bad checksum", ":020000040800F3\n:00000001FF\n", false, 0, {}},
        {"no end record", ":020000040800F2\n:0400000001020304F2\n", false, 0, {}},
        {"base below the start", ":020000040800F2\n:0100000011EE\n:020000040700F3\n:00000001FF\n", false, 0, {}},
        {"not a record", "hello\n", false, 0, {}},
        {"odd digits", ":02000004080\n", false, 0, {}},
    };
    for (const Case& c : cases) {
        uint32_t start = 0;
        Bytes image;
        std::string error;
        const bool ok = parseIntelHex(c.text, &start, &image, &error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        // A refusal must explain itself; start and image are not compared in that case, so nothing
        // is promised about them.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(image, c.image) << c.name;
    }
}
