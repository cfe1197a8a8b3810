#include "shell/driver_teardown.h"

#include "lumirak_driver.h"

namespace cloudwend {

void teardownDriver()
{
    using namespace lumirak;
    if (!driver_instance::get()) return;
    try {
        if (LumirakDriver* d = driver_instance::get()) d->StreamEvent.disconnect_all();
        if (LumirakDriver* d = driver_instance::get()) d->disconnect();
    } catch (...) {
        // Shut-down goes on: the channel closes with the instance below.
    }
    // A TCP channel needs no socket-library release on this platform.
    driver_instance::destroy();
}

}  // namespace cloudwend
