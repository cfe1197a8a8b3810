#include "live/exposure_mode.h"

#include "lumirak_driver.h"

namespace cloudwend {

namespace {
constexpr uint8_t kLowExposureCode = 0xC7;
constexpr uint8_t kNormalExposureCode = 0xC6;
constexpr uint32_t kExposureReadTimeoutMs = 2000;
}  // namespace

bool exchangeExposureMode(lumirak::LumirakDriver& driver, bool low, const std::function<void()>& refresh)
{
    const uint8_t code = low ? kLowExposureCode : kNormalExposureCode;
    if (driver.isScanning()) {
        driver.sendExposureMode(code);
        return !low;
    }
    driver.sendExposureMode(code);
    if (refresh) refresh();
    uint8_t mode = 0;
    int result = driver.requestExposureMode(mode, kExposureReadTimeoutMs);
    if (result != ResultOk) {
        if (refresh) refresh();
        result = driver.requestExposureMode(mode, kExposureReadTimeoutMs);
    }
    // A read-back that fails twice says nothing about the device: take the mode asked for.
    return result == ResultOk ? mode != 0 : !low;
}

}  // namespace cloudwend
