#pragma once
// Why a port would not open, in words a user can act on: the second line under "Failed to
// connect lidar", made from the channel's own error (port and errno text).
#include <QString>
#include <QStringList>
#include <string>

namespace cloudwend {

// "" when the channel reported nothing. `channelError` is LumirakDriver::lastChannelError().
QString connectionFailureCause(const std::string& channelError, const QString& port);

// Why a port that opened gives no answer (identification or start of scanning failed): the
// other programs holding a serial node (named, with the advice to close them first), or a
// lidar that does not answer. Never empty.
QString silentLidarCause(const QString& port, bool network);

// The processes that have `path` open, as "name (pid N)" (those this user may look at),
// by port_diagnostics::findPortHolders: this process included, the pty's own device end not.
QStringList processesHolding(const QString& path);

// Why a file cannot be written there: the folder is missing or not writable, or the file
// itself is read-only; `error` (the system's text) otherwise.
QString fileWriteFailureCause(const QString& path, const QString& error);

}  // namespace cloudwend
