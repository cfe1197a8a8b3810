/*
 * Works out from the window's state whether a connect click counts and what an answer leads to;
 * nothing is stored here, so the caller keeps errorReported between calls.
 */
#include "acquisition/connection_outcome.h"

bool acceptsConnectRequest(bool connectingWindowShown, bool settingsDialogShown, bool connected,
                           bool checked)
{
    return !connectingWindowShown && !settingsDialogShown && (!connected || !checked);
}

OutcomeDecision decideOutcome(bool isConnected, OutcomeMessage kind, bool isWaiting, bool errorReported)
{
    OutcomeDecision d;
    if (isConnected) {
        d.errorReported = false;
        d.showMessage = !isWaiting && (kind == OutcomeMessage::PortError || kind == OutcomeMessage::ConnectFailed);
        return d;
    }
    d.errorReported = errorReported;
    if (isWaiting) return d;
    bool goOn;
    if (kind == OutcomeMessage::PortError) {
        // Of two port errors in a row, the first shows its message and the second only re-creates
        // the driver.
        d.recreateDriver = true;
        d.errorReported = true;
        goOn = !errorReported;
    } else {
        goOn = !errorReported;
    }
    d.showMessage = goOn && (kind == OutcomeMessage::PortError || kind == OutcomeMessage::ConnectFailed);
    return d;
}
