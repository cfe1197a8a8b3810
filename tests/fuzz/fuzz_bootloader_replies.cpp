// libFuzzer target: the replies of an STM32 bootloader (GET, GET ID) as a device, a noisy
// line or a wrong peer could send them, and the page arithmetic of the device they name.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot_protocol.h"

using namespace lumirak::boot;

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BootTarget target;
    std::vector<uint8_t> unknown;
    parseGetReply(data, size, &target, &unknown);

    uint16_t id = 0;
    size_t idBytes = 0;
    if (parseGetIdReply(data, size, &id, &idBytes)) {
        check(idBytes <= size);
        const BootDevice* dev = findDevice(id);
        if (dev) {
            const uint32_t pages = flashPageCount(*dev);
            for (uint32_t page : {0u, pages / 2, pages ? pages - 1 : 0u}) {
                uint32_t start = 0, bytes = 0;
                if (pageBounds(*dev, page, &start, &bytes)) {
                    check(bytes > 0);
                    check(floorPage(*dev, start) == page);
                }
            }
        }
    }
    return 0;
}
