#include "strict_mode.h"

namespace lidarsim {

void applyStrict(SimConfig& config)
{
    config.strictLine = true;               // the bootloader's own rate and 8E1, the program's 8N1
    config.startupMs = 2000;                // a restarted board starts within the host's 3 s pause
    config.console.strictConsole = true;    // nothing but entry is answered before the entry
    // Console texts as a firmware sends them (paced by the line under --line-model).
    config.console.texts.answerEachFrame = true;
    config.console.texts.dumpKeyAfter = 850;
    config.console.texts.enterDelayMs = 300;
    config.console.texts.quitMarker = "UUUU";
    config.console.texts.loadRamp = 8;
    config.console.texts.extraLine = true;
    config.console.texts.correctionAlias = "AngleAdj";
    config.stopTailMs = 50;                 // packets on their way still arrive after a stop
    // The motor: it spins up, answers steps late and never turns at exactly its set value.
    config.spinUpMs = 2000;
    config.stepReplyDelayMs = 100;
    config.frequencyJitterPct = 2;
}

}  // namespace lidarsim
