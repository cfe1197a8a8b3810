#pragma once
// The box a crashed run leaves behind. Shown by a fresh process started by the crash
// handler (`cloudwend --crash-report <code> <address>`), never from the signal handler.
#include <QString>

namespace cloudwend {

// Text of the box: apology plus error code and address (lower-case hex, no prefix).
QString crashReportText(const QString& codeHex, const QString& addressHex);
// Shows the modal critical box (title "程式崩溃"); returns when the user pressed OK.
void showCrashReport(const QString& codeHex, const QString& addressHex);

}  // namespace cloudwend
