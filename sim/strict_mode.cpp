#include "strict_mode.h"

namespace lidarsim {

namespace {

// Sets a strictness that is still at its default: what a test or an earlier option chose
// stands.
template <typename T, typename V>
void strictIfDefault(T& field, const V& value)
{
    if (field == T{}) field = value;
}

}  // namespace

void applyStrict(SimConfig& config)
{
    config.strictLine = true;               // the bootloader's own rate and 8E1, the program's 8N1
    strictIfDefault(config.startupMs, 2000);  // a restarted board starts within the host's 3 s pause
    config.console.strictConsole = true;    // nothing but entry is answered before the entry
    // Console texts as a firmware sends them (paced by the line under --line-model).
    ConsoleTexts& texts = config.console.texts;
    texts.answerEachFrame = true;
    strictIfDefault(texts.dumpKeyAfter, size_t{850});
    strictIfDefault(texts.enterDelayMs, 300);
    if (texts.quitMarker == ConsoleTexts{}.quitMarker) texts.quitMarker = "UUUU";
    strictIfDefault(texts.loadRamp, 8);
    texts.extraLine = true;
    strictIfDefault(texts.correctionAlias, std::string("AngleAdj"));
    strictIfDefault(config.stopTailMs, 50);  // packets on their way still arrive after a stop
    // The motor: it spins up, answers steps late and never turns at exactly its set value.
    strictIfDefault(config.spinUpMs, 2000);
    strictIfDefault(config.stepReplyDelayMs, 100);
    strictIfDefault(config.frequencyJitterPct, 2.0);
}

}  // namespace lidarsim
