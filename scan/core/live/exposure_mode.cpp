/*
 * Sends the exposure code and, unless a scan is running, reads the mode back so that the reply
 * reflects the device rather than the request.
 */
#include "live/exposure_mode.h"

#include "lumirak_driver.h"

namespace cloudwend {

namespace {
constexpr uint8_t kLowExposureCode = 0xC7;
constexpr uint8_t kNormalExposureCode = 0xC6;
constexpr uint32_t kExposureReadTimeoutMs = 2000;
}  // namespace

ExposureReply exchangeExposureMode(lumirak::LumirakDriver& driver, bool low, const std::function<void()>& refresh)
{
    const uint8_t code = low ? kLowExposureCode : kNormalExposureCode;
    const ExposureReply asked = low ? ExposureReply::Low : ExposureReply::Normal;
    if (driver.isScanning()) return driver.sendExposureMode(code) == ResultOk ? asked : ExposureReply::NoAnswer;
    // The send result is not used here, because the read-back decides the reply.
    driver.sendExposureMode(code);
    if (refresh) refresh();
    uint8_t mode = 0;
    int result = driver.requestExposureMode(mode, kExposureReadTimeoutMs);
    if (result != ResultOk) {
        if (refresh) refresh();
        result = driver.requestExposureMode(mode, kExposureReadTimeoutMs);
    }
    if (result != ResultOk) return ExposureReply::NoAnswer;
    // Zero means low exposure. The reply can differ from the mode asked for if the device kept its
    // old one.
    return mode != 0 ? ExposureReply::Normal : ExposureReply::Low;
}

}  // namespace cloudwend
