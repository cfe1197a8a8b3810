#pragma once
// The exposure-mode exchange of the tool bar's exposure switch: the mode code is sent, and
// on an idle device read back (one retry), so the window shows what the device took.
// Interface thread; the driver's command lock serialises the exchange.
#include <functional>

namespace lumirak {
class LumirakDriver;
}

namespace cloudwend {

// Asks for low (true) or normal exposure. While scanning the code is only sent and the
// mode asked for is taken; on an idle device the mode is read back, a second time after a
// failed read, and a read-back that fails twice takes the mode asked for as well.
// `refresh` runs between the steps (the window keeps painting). Returns true for normal
// exposure.
bool exchangeExposureMode(lumirak::LumirakDriver& driver, bool low, const std::function<void()>& refresh);

}  // namespace cloudwend
