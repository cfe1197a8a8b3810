// libFuzzer target: what a firmware package brings from outside: the package bytes, its
// file name, the online version list, Intel HEX images and key files.
//
// Input: byte 0 chooses the reader; the rest is its input. A package that opens must seal
// back to the same bytes; every name that parses must pair to a name that parses,
// and every offered version line names its module and base packages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmware_package.h"
#include "firmware/intel_hex.h"

using namespace firmware;

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}

PackageKey fixedKey()
{
    PackageKey k;
    std::string error;
    parseKeyFile("2b7e151628aed2a6abf7158809cf4f3c\n000102030405060708090a0b0c0d0e0f\n", &k, &error);
    return k;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 5;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const std::string text(bytes.begin(), bytes.end());
    static const PackageKey key = fixedKey();

    switch (mode) {
    case 0: {
        const OpenedPackage p = openPackageBytes(bytes, key);
        if (p.ok()) {
            std::vector<uint8_t> again;
            std::string error;
            check(sealPackageBytes(p.image, p.trailer.word1, p.trailer.word2, p.trailer.word3, key, &again, &error));
            check(again == bytes);
        }
        break;
    }
    case 1: {
        const auto name = parsePackageName(text);
        if (name) {
            for (char part : {'M', 'P'}) {
                const std::string paired = pairedPackagePath(text, part);
                check(!paired.empty());
                const auto other = parsePackageName(paired);
                check(other && other->part == part && other->model == name->model);
            }
        }
        break;
    }
    case 2: {
        for (const VersionOffer& o : parseVersionList(text, "K7", DeviceVersion{1, 0, 1})) {
            // Online names are the model, the part and the whole matched line.
            check(o.masterFile == "K7-M-" + o.line + ".lumirak");
            check(o.platformFile == "K7-P-" + o.line + ".lumirak");
        }
        break;
    }
    case 3: {
        uint32_t start = 0;
        std::vector<uint8_t> image;
        std::string error;
        parseIntelHex(text, &start, &image, &error);
        break;
    }
    case 4: {
        PackageKey k;
        std::string error;
        if (parseKeyFile(text, &k, &error)) check(k.set);
        break;
    }
    }
    return 0;
}
