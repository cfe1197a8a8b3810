/*
 * One function-local timer doubles as the waiting flag: starting it arms the log line, and
 * invalidating it after the first draw silences later revolutions.
 */
#include "shell/first_revolution.h"

#include <QDebug>
#include <QElapsedTimer>

namespace cloudwend {

namespace {
QElapsedTimer& waitClock()
{
    static QElapsedTimer clock;
    return clock;
}
}  // namespace

void markConnectRequested() { waitClock().start(); }

void noteRevolutionDrawn()
{
    QElapsedTimer& clock = waitClock();
    if (!clock.isValid()) return;
    qInfo().noquote() << QStringLiteral("first revolution drawn %1 ms after OK").arg(clock.elapsed());
    clock.invalidate();
}

}  // namespace cloudwend
