/*
 * Turns low-level errors into translated sentences for the user. Connection errors are recognised
 * by fragments of their text, tested in a fixed order, while a silent lidar and a failed file
 * write are explained by looking at the system itself. Port holders come from port_diagnostics,
 * and their names are worked into the sentence when there are any.
 */
#include "doctor/connection_cause.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "doctor/port_diagnostics.h"

namespace cloudwend {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("ConnectionCause", text); }

bool has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }
}  // namespace

QStringList processesHolding(const QString& path)
{
    namespace pd = port_diagnostics;
    QStringList out;
    // Each holder is described on its own, so the list has one entry per process.
    for (const pd::Holder& h : pd::findPortHolders(path.toStdString(), pd::SelfHolder::List))
        out << QString::fromStdString(pd::describeHolders({h}));
    return out;
}

QString silentLidarCause(const QString& port, bool network)
{
    if (network) return tr("%1 没有应答: 请检查雷达的电源、地址和端口").arg(port);
    namespace pd = port_diagnostics;
    // This program holds the port itself while it asks; only the others are competitors.
    const std::vector<pd::Holder> others = pd::findPortHolders(port.toStdString(), pd::SelfHolder::Skip);
    // Both values go into one arg() call, so a percent sequence inside the port name is not taken
    // for a placeholder.
    if (!others.empty())
        return tr("端口 %1 正被其他程序占用: %2. 请先关闭该程序, 然后再连接")
            .arg(port, QString::fromStdString(pd::describeHolders(others)));
    return tr("雷达没有应答 (%1): 请检查电源和线缆, 以及所选的型号和波特率").arg(port);
}

QString connectionFailureCause(const std::string& e, const QString& port)
{
    if (e.empty()) return QString();
    if (has(e, "No such file or directory") || has(e, "No such device"))
        return tr("端口 %1 不存在 (雷达是否已接上?)").arg(port);
    if (has(e, "Permission denied"))
        return tr("没有权限打开 %1: 请把用户加入 dialout 组 (sudo usermod -aG dialout $USER), 然后重新登录").arg(port);
    // This test must stay ahead of the plain "refused" one below: "exclusive access refused"
    // contains that word too and would be reported as a rejected network connection.
    if (has(e, "exclusive access refused") || has(e, "Device or resource busy")) {
        const QStringList holders = processesHolding(port);
        return holders.isEmpty() ? tr("端口 %1 正被其他程序占用").arg(port)
                                 : tr("端口 %1 正被其他程序占用: %2. 请先关闭该程序, 然后再连接")
                                       .arg(port, holders.join(QStringLiteral(", ")));
    }
    if (has(e, "not a serial device")) return tr("%1 不是串口设备").arg(port);
    if (has(e, "refused")) return tr("%1 拒绝了连接 (请检查地址和端口)").arg(port);
    if (has(e, "timed out") || has(e, "Timedout") || has(e, "unreachable"))
        return tr("%1 没有应答 (请检查地址和网络)").arg(port);
    // Unrecognised text is passed on untranslated, so the detail is not lost.
    return QString::fromStdString(e);
}

QString fileWriteFailureCause(const QString& path, const QString& error)
{
    // The folder is tested before the file, because a file that does not exist yet is no obstacle
    // as long as its folder is writable.
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists()) return tr("文件夹 %1 不存在").arg(folder.absoluteFilePath());
    if (!folder.isWritable()) return tr("没有权限写入文件夹 %1").arg(folder.absoluteFilePath());
    if (file.exists() && !file.isWritable()) return tr("文件 %1 是只读的").arg(file.absoluteFilePath());
    return error.isEmpty() ? tr("无法写入 %1").arg(file.absoluteFilePath()) : error;
}

}  // namespace cloudwend
