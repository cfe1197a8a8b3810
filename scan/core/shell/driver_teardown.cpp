/*
 * Forwards to the process-wide owner, so callers need no DriverOwner header.
 */
#include "shell/driver_teardown.h"

#include "shell/driver_owner.h"

namespace cloudwend {

void teardownDriver()
{
    DriverOwner::instance().teardown();
}

}  // namespace cloudwend
