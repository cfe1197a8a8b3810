#pragma once
// Decisions of the main window's connect/disconnect state machine, kept free of widgets.
//
// The acquisition thread answers every request with (isConnected, message, isWaiting):
// "连接雷达失败" is shown every time; a port error ("端口异常") re-creates the driver every
// time but is shown once until the next successful connection or connect request; a normal
// stop (isWaiting) only updates buttons and title.

// A click on the connect action is taken only while nothing else owns the device: the
// connecting window and the settings dialog are closed, and a connected window is only
// asked to disconnect.
bool acceptsConnectRequest(bool connectingWindowShown, bool settingsDialogShown, bool connected,
                           bool checked);

enum class OutcomeMessage { None, PortError, ConnectFailed, Other };

struct OutcomeDecision {
    bool recreateDriver = false;
    bool showMessage = false;
    bool errorReported = false;  // the flag after this outcome
};

// `kind` classifies the message (translated or not); `errorReported` is the flag before.
OutcomeDecision decideOutcome(bool isConnected, OutcomeMessage kind, bool isWaiting, bool errorReported);
