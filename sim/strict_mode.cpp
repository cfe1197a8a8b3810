#include "strict_mode.h"

namespace lidarsim {

void applyStrict(SimConfig& config)
{
    config.strictLine = true;               // the bootloader's own rate and 8E1, the program's 8N1
    config.startupMs = 2000;                // a restarted board starts within the host's 3 s pause
    config.console.strictConsole = true;    // nothing but entry is answered before the entry
}

}  // namespace lidarsim
