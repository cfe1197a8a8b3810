#pragma once
// The exposure-mode exchange of the tool bar's exposure switch: the mode code is sent, and
// on an idle device read back (one retry), so the window shows what the device took.
// Interface thread; the driver's command lock serialises the exchange.
#include <functional>

namespace lumirak {
class LumirakDriver;
}

namespace cloudwend {

// What the unit said to an exposure-mode request.
enum class ExposureReply {
    Normal,    // normal exposure, confirmed (or sent into the running stream)
    Low,       // low exposure, confirmed (or sent into the running stream)
    NoAnswer,  // nothing reached the unit, or the read-back failed twice: the mode is unknown
};

// Asks for low (true) or normal exposure. While scanning the code can only be sent (the
// stream carries no read-back): a sent code counts as the mode asked for. On an idle
// device the mode is read back, a second time after a failed read; two failed reads say
// nothing about the unit. `refresh` runs between the steps (the window keeps painting).
ExposureReply exchangeExposureMode(lumirak::LumirakDriver& driver, bool low, const std::function<void()>& refresh);

}  // namespace cloudwend
