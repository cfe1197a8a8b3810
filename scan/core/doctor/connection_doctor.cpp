/*
 * Finds out why a lidar cannot be reached and reports it as a list of checks, each with a verdict,
 * a detail and sometimes advice. A request goes through cheap tests first (node, type and
 * permission for a serial port, address and connection for TCP), and then a probe sends commands
 * and collects raw bytes. Those bytes are reduced to counts and device information, which are
 * judged against the expected model. Most steps that fail end the run for that port, since the
 * later ones build on them. The finished report can be written as text or as JSON.
 */
#include "doctor/connection_doctor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QStringList>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "lidar_models.h"
#include "startup/model_selection.h"
#include "doctor/port_diagnostics.h"
#include "serial.h"
#include "simple_socket.h"
#include "timing.h"

namespace cloudwend {
namespace doctor {
namespace {

namespace pd = port_diagnostics;
namespace sel = selection;

// Upper limit of one wait inside the listening loop, so a listening window can run over its end by
// about this much.
constexpr uint32_t kProbeReadWaitMs = 50;

Check make(const QString& name, Verdict v, const QString& detail, const QString& fix = QString())
{
    return Check{name, v, detail, fix};
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Imitates the listing of "ls -l": a character device with mode 0660 owned by root and group
// dialout gives "crw-rw---- root:dialout". An owner or group without a name is shown by its
// number.
QString modeText(const struct stat& st)
{
    const char* kinds = S_ISCHR(st.st_mode) ? "c" : S_ISDIR(st.st_mode) ? "d" : "-";
    QString text = kinds;
    const char* rwx = "rwxrwxrwx";
    // Shifting 0400 right by i walks the nine permission bits from owner read (i = 0) to execute
    // for others (i = 8), in step with the letters of rwx.
    for (int i = 0; i < 9; ++i) text += (st.st_mode & (0400 >> i)) ? QChar(rwx[i]) : QChar('-');
    const passwd* pw = ::getpwuid(st.st_uid);
    const group* gr = ::getgrgid(st.st_gid);
    return text + " " + (pw ? pw->pw_name : QString::number(st.st_uid)) + ":" +
           (gr ? gr->gr_name : QString::number(st.st_gid));
}

// Checksum of a scan packet at p (10-byte header, then lsn samples of `width` bytes).
bool packetChecksumHolds(const uint8_t* p, int width)
{
    // The caller must make sure that 10 + lsn * width bytes are readable at p; nothing is checked
    // here.
    const uint8_t lsn = p[3];
    const uint16_t fsa = lumirak::readLe16(p + 4), lsa = lumirak::readLe16(p + 6), cs = lumirak::readLe16(p + 8);
    // 0x55AA is the packet's opening bytes AA 55 read as a little-endian word, so the header mark
    // is part of the sum.
    uint16_t x = 0x55AA ^ fsa;
    const uint8_t* s = p + 10;
    for (int i = 0; i < lsn; ++i, s += width) {
        // A 3-byte sample enters as its first byte alone and then its last two bytes as a word.
        // For 2-byte samples the offset width - 2 is 0, so the whole sample is that word.
        if (width == 3) x ^= s[0];
        x ^= lumirak::readLe16(s + width - 2);
    }
    // Bytes 2 and 3 enter as one word with lsn in the high half: p[2] = 0 and lsn = 40 give
    // 0x2800.
    x ^= static_cast<uint16_t>(p[2] | (lsn << 8));
    x ^= lsa;
    return x == cs;
}

QString layoutText(bool intensity)
{
    return intensity ? "3-byte samples with intensity" : "2-byte samples without intensity";
}

// Built-in single-channel models that stream at `baud` in the given layout.
QStringList singleChannelModels(int baud, bool intensity)
{
    QStringList names;
    for (const auto& m : sel::builtinModels())
        if (sel::isSingleChannel(m.name) && m.intensity == intensity && m.defaultBaud == baud) names << m.name;
    return names;
}

// The user model entry is always offered, so the advice is usable even when no built-in model
// matches. At 115200 baud it reads NAME(115200) without intensity and NAME(115200-Quality) with
// it.
QString pickSingleChannelFix(int baud, bool intensity)
{
    const QStringList names = singleChannelModels(baud, intensity);
    const QString entry = QString("a user model \"NAME(%1%2)\" (right-click the model box)")
                              .arg(baud)
                              .arg(intensity ? "-Quality" : "");
    return names.isEmpty() ? "pick " + entry : "pick " + names.join(" or ") + ", or " + entry;
}

QString describeInfo(const lumirak::DeviceInfo& info)
{
    return QString("firmware %1.%2, hardware %3, serial %4")
        .arg(info.firmwareMajor())
        .arg(info.firmwareMinor())
        .arg(info.hardware_version)
        .arg(q(info.serialText()));
}

// Judges one probe. `where` is "at 230400 baud" or "at 127.0.0.1:8000".
struct Judgement {
    Check check;
    // Can stay false while decoded is true: a lidar was clearly heard, but it does not fit the
    // chosen model.
    bool answered = false;
    bool decoded = false;  // something in it made sense: stop trying other rates
    // Empty when the stream alone does not tell the model, or contradicts the chosen one.
    QString model;
};

// Evidence is weighed from strongest to weakest: a device information reply, then packets with a
// valid checksum, then bytes that mean nothing, then silence. The baud argument is used only for a
// serial line; the TCP probe passes its port number there.
Judgement judge(const ProbeAnalysis& a, const QString& where, int baud, bool serialLine, const ModelExpectation& m)
{
    Judgement j;
    const QString name = serialLine ? QString("probe %1").arg(baud) : QString("probe");
    if (a.hasDeviceInfo) {
        j.answered = j.decoded = true;
        j.model = q(lumirak::models::name(a.info.model));
        j.check = make(name, Verdict::Ok,
                       QString("a %1 (model code %2) answered %3: %4")
                           .arg(j.model)
                           .arg(a.info.model)
                           .arg(where)
                           .arg(describeInfo(a.info)));
        return j;
    }
    const int plain = a.packetsWithoutIntensity, withIntensity = a.packetsWithIntensity;
    if (plain > 0 || withIntensity > 0) {
        // The layout with more valid packets wins, because a checksum can also hold by chance for
        // the wrong sample width. With 40 packets counted as 3-byte and 1 as 2-byte the stream has
        // intensity; a tie counts as without.
        const bool intensity = withIntensity > plain;
        j.decoded = true;
        const QString streams = QString("a lidar streams %1 with %2 but answers no request").arg(where, layoutText(intensity));
        // With no model chosen there is nothing to contradict, so the stream itself counts as an
        // answer.
        if (m.name.isEmpty()) {
            j.answered = true;
            j.check = make(name, Verdict::Ok, streams + ": a single-channel model that only streams",
                           serialLine ? pickSingleChannelFix(baud, intensity) : QString());
        } else if (!m.singleChannel) {
            // The rate is proven right although the model is wrong, so decoded stays true and the
            // search over rates ends here with a failure.
            j.check = make(name, Verdict::Failed,
                           streams + QString(": a single-channel model that only streams, not a %1").arg(m.name),
                           serialLine ? pickSingleChannelFix(baud, intensity)
                                      : QString("pick the single-channel model of this lidar"));
        } else if (m.intensity != intensity) {
            j.check = make(name, Verdict::Failed,
                           streams + QString(", while %1 expects %2: the sample layout differs")
                                         .arg(m.name, layoutText(m.intensity)),
                           serialLine ? pickSingleChannelFix(baud, intensity)
                                      : QString("pick a model with %1").arg(layoutText(intensity)));
        } else {
            j.answered = true;
            j.model = m.name;
            j.check = make(name, Verdict::Ok, streams + QString(", as %1 does").arg(m.name));
        }
        return j;
    }
    if (a.bytes > 0) {
        // decoded stays false, so probeSerial() goes on to the next rate.
        j.check = make(name, Verdict::Warning,
                       QString("%1 bytes arrived %2 but nothing decodes: %3")
                           .arg(a.bytes)
                           .arg(where)
                           .arg(serialLine ? "a wrong baud rate, a device in another mode (console, bootloader), "
                                             "or noise on the line"
                                           : "not a lidar's data, or a device in another mode"));
    } else {
        // Silence at one rate is expected while several are tried, hence only Info; the failure is
        // reported once by the caller.
        j.check = make(name, Verdict::Info, QString("no answer %1").arg(where));
    }
    return j;
}

QString baudList(const std::vector<int>& rates)
{
    QStringList parts;
    for (int r : rates) parts << QString::number(r);
    return parts.join(", ");
}

}  // namespace


// The capitals make a failure stand out in the text report; formatJson() lowers them again.
QString verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Info:
        return "info";
    case Verdict::Warning:
        return "warn";
    case Verdict::Failed:
        return "FAIL";
    }
    return "?";
}

QVector<SerialPortEntry> listSerialPorts()
{
    QVector<SerialPortEntry> out;
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts()) {
        SerialPortEntry e;
        e.path = p.systemLocation();
        e.stableName = q(pd::stableNameFor(e.path.toStdString()));
        // The identifiers stay empty for ports that have none. Padding to four hex digits keeps
        // leading zeros, so 0x403 becomes "0403".
        if (p.hasVendorIdentifier()) e.vendorId = QString::asprintf("%04x", p.vendorIdentifier());
        if (p.hasProductIdentifier()) e.productId = QString::asprintf("%04x", p.productIdentifier());
        e.serialNumber = p.serialNumber();
        e.description = p.description();
        out.push_back(e);
    }
    return out;
}

QVector<Check> checkSerialPorts(const QVector<SerialPortEntry>& ports)
{
    QVector<Check> out;
    if (ports.isEmpty()) {
        // Only a warning, because run() also lists the ports when one was named, and that port is
        // then tested on its own.
        out.push_back(make("serial ports", Verdict::Warning, "no serial ports found",
                           "plug the USB-serial adapter in; \"dmesg | tail\" shows whether the system saw it"));
        return out;
    }
    for (const auto& p : ports) {
        QStringList parts;
        if (!p.vendorId.isEmpty()) parts << "USB " + p.vendorId + ":" + p.productId;
        if (!p.description.isEmpty()) parts << p.description;
        if (!p.serialNumber.isEmpty()) parts << "serial " + p.serialNumber;
        parts << (p.stableName.isEmpty() ? QString("no /dev/serial/by-id name") : p.stableName);
        out.push_back(make("serial port", Verdict::Info, p.path + ": " + parts.join(", ")));
    }
    return out;
}

Check checkPortExists(const QString& port)
{
    struct stat st {};
    const std::string path = port.toStdString();
    if (::stat(path.c_str(), &st) == 0) return make("port exists", Verdict::Ok, port);
    // Kept before lstat(), which may overwrite errno.
    const int err = errno;
    struct stat lst {};
    // stat() follows links and lstat() does not, so a link that lstat() finds but stat() cannot
    // follow points to something out of reach.
    const bool dangling = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return make("port exists", Verdict::Failed,
                port + ": " + (dangling ? QString("a link to a device that is gone") : q(pd::openErrorCause(err))),
                "plug the adapter in, or pick one of the serial ports listed above");
}

Check checkPortIsTty(const QString& port)
{
    struct stat st {};
    const std::string path = port.toStdString();
    if (::stat(path.c_str(), &st) != 0) return make("is a serial device", Verdict::Failed, q(pd::openErrorCause(errno)));
    if (!S_ISCHR(st.st_mode))
        return make("is a serial device", Verdict::Failed,
                    port + " is " + (S_ISDIR(st.st_mode) ? "a folder" : "a file") + ", not a device",
                    "pick a serial port such as /dev/ttyUSB0 or a /dev/serial/by-id/ name");
    // O_NONBLOCK keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the line from
    // becoming this process's controlling terminal. Reading access is enough for isatty().
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Info rather than Failed lets runOnPort() go on to checkPortOpens(), which explains why the
    // port cannot be opened.
    if (fd < 0)
        return make("is a serial device", Verdict::Info,
                    QString("%1: character device %2 (cannot open it to ask more)").arg(port, modeText(st)));
    const bool tty = ::isatty(fd);
    ::close(fd);
    if (!tty)
        return make("is a serial device", Verdict::Failed, port + " is a device but not a terminal line",
                    "pick a serial port such as /dev/ttyUSB0 or a /dev/serial/by-id/ name");
    return make("is a serial device", Verdict::Ok, QString("%1: terminal line %2").arg(port, modeText(st)));
}

// Chooses the advice by how far the user has got with the serial group: no such group, membership
// in effect, membership set up but not in effect yet, or no membership. The active case is tested
// before the configured one, so logging in again is suggested only when that can change something.
Check permissionDenied(const QString& port, const QString& mode, const pd::GroupMembership& g)
{
    QString detail = port + ": " + q(pd::openErrorCause(EACCES));
    QString fix;
    const QString user = g.user.empty() ? QString("this user") : q(g.user);
    if (!g.groupExists) {
        detail += QString(" (%1; the system has no group \"%2\")").arg(mode, pd::kSerialGroup);
        fix = QString("give the device node to a group the user is in (ls -l %1)").arg(port);
    } else if (g.active) {
        detail += QString(" although %1 is in the group \"%2\" (%3)").arg(user, pd::kSerialGroup, mode);
        fix = QString("the node does not belong to the group \"%1\": install the package's udev rule "
                      "(/lib/udev/rules.d/60-cloudwend-serial.rules) and plug the adapter in again")
                  .arg(pd::kSerialGroup);
    } else if (g.configured) {
        detail += QString("; %1 was added to the group \"%2\" after this login started (%3)")
                      .arg(user, pd::kSerialGroup, mode);
        fix = QString("log out and in again (a new login is needed before the group applies), "
                      "or run \"newgrp %1\" in this terminal")
                  .arg(pd::kSerialGroup);
    } else {
        detail += QString("; %1 is not in the group \"%2\" (%3)").arg(user, pd::kSerialGroup, mode);
        fix = QString("run \"%1\", then log out and in again (a new login is needed before the group applies)")
                  .arg(q(pd::addToGroupCommand(g.user)));
    }
    return make("opens for reading and writing", Verdict::Failed, detail, fix);
}

Check checkPortOpens(const QString& port)
{
    const std::string path = port.toStdString();
    // Opening for both directions is the whole test, and the descriptor is closed at once so that
    // the probe can open the port itself later.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return make("opens for reading and writing", Verdict::Ok, port);
    }
    // Kept because the calls that follow may change errno.
    const int err = errno;
    QString detail = port + ": " + q(pd::openErrorCause(err));
    QString fix;
    if (err == EACCES || err == EPERM) {
        struct stat st {};
        // When the node cannot be examined the mode is left empty, and the permission advice is
        // still given.
        const QString mode = ::stat(path.c_str(), &st) == 0 ? modeText(st) : QString();
        return permissionDenied(port, mode, pd::serialGroupMembership());
    } else if (err == EBUSY) {
        // The detail names all holders found, while the advice names just the first, for example:
        // close NAME (or run "kill 1234").
        const auto holders = pd::findPortHolders(path);
        if (!holders.empty()) detail += ": " + q(pd::describeHolders(holders));
        // Holders can be missing from the list even though the port is busy, so general advice
        // takes their place.
        fix = holders.empty() ? QString("close the other program that uses the port")
                              : QString("close %1 (or run \"kill %2\")").arg(q(holders.front().name)).arg(holders.front().pid);
    } else if (err == ENOENT || err == ENODEV || err == ENXIO || err == EIO) {
        fix = "plug the adapter in again, or pick one of the serial ports listed above";
    }
    return make("opens for reading and writing", Verdict::Failed, detail, fix);
}

// Needed even after a successful open: a terminal line can be open in several processes at once
// unless one of them has claimed it exclusively, and then each reader gets only some of the bytes.
Check checkPortHolders(const QString& port)
{
    const auto holders = pd::findPortHolders(port.toStdString());
    if (holders.empty()) return make("no other program uses it", Verdict::Ok, "no other process has the port open");
    return make("no other program uses it", Verdict::Failed,
                QString("held by %1").arg(q(pd::describeHolders(holders))),
                QString("close %1 (or run \"kill %2\"); two programs on one port split its bytes")
                    .arg(q(holders.front().name))
                    .arg(holders.front().pid));
}

// Tries every offset as a possible start, so noise or half a packet at the beginning does not hide
// what follows. Replies and scan packets are looked for in the same pass, since a lidar may be
// streaming while it is asked.
ProbeAnalysis analyseProbeBytes(const std::vector<uint8_t>& b)
{
    ProbeAnalysis a;
    a.bytes = b.size();
    const size_t n = b.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        // The header takes seven bytes and the payload starts right behind them. Both bounds are
        // tested before the bytes are parsed, so a reply cut off at the end is ignored, and the
        // first complete one is kept.
        if (!a.hasDeviceInfo && b[i] == lumirak::kSyncByte && b[i + 1] == lumirak::kSyncByte2 && i + 7 <= n) {
            const lumirak::ResponseHeader h = lumirak::ResponseHeader::parse(&b[i]);
            if (h.type == lumirak::ReplyValue && h.length >= lumirak::DeviceInfo::kSize &&
                i + 7 + lumirak::DeviceInfo::kSize <= n) {
                a.info = lumirak::DeviceInfo::parse(&b[i + 7]);
                a.hasDeviceInfo = true;
            }
        }
        // The ten header bytes must be present before the count and the angle words are read.
        if (b[i] == 0xAA && b[i + 1] == 0x55 && i + 10 <= n) {
            const uint8_t lsn = b[i + 3];
            // The lowest bit of both angle words must be set. This cheaply drops many AA 55 pairs
            // that merely occur inside other data.
            const bool angleCheckBits = (b[i + 4] & 1) && (b[i + 6] & 1);
            // A packet without samples has the same length in both layouts, so it could not tell
            // them apart.
            if (lsn == 0 || !angleCheckBits) continue;
            // Both widths are tried on the same start. For lsn = 40 that takes 90 bytes with
            // 2-byte samples and 130 with 3-byte samples; a packet that runs past the end is not
            // counted.
            if (i + 10 + lsn * 2u <= n && packetChecksumHolds(&b[i], 2)) ++a.packetsWithoutIntensity;
            if (i + 10 + lsn * 3u <= n && packetChecksumHolds(&b[i], 3)) ++a.packetsWithIntensity;
        }
    }
    return a;
}

// Sends one command and collects what the line brings for up to listenMs; with
// untilDeviceInfo a device-information reply ends the wait early.
static std::vector<uint8_t> doctorSendAndListen(lumirak::ChannelDevice& channel, uint8_t command, int listenMs,
                                                bool untilDeviceInfo)
{
    // Must stay ahead of the command, because flushing afterwards could discard the start of the
    // reply.
    channel.flush();
    const auto frame = lumirak::CommandFrame::encode(command);
    channel.writeData(frame.data(), frame.size());
    std::vector<uint8_t> bytes;
    const lumirak::timing::Stopwatch clock;
    uint8_t buf[1024];
    while (clock.elapsedMs() < listenMs) {
        size_t available = 0;
        const int r = channel.waitForData(1, kProbeReadWaitMs, &available);
        // A failed channel ends the listening, but what has arrived so far is still returned and
        // judged.
        if (r == ResultFailed) break;
        // Other results, such as a wait that ran out, only lead to another round until the window
        // closes.
        if (r != ResultOk) continue;
        // Asks for at least one byte even if none was reported, and for no more than the buffer
        // holds: 3000 available bytes are read as 1024 now and the rest in later rounds.
        const size_t got = channel.readData(buf, std::min(sizeof buf, std::max<size_t>(available, 1)));
        bytes.insert(bytes.end(), buf, buf + got);
        // The whole collection is analysed again after each read, because a reply can be split
        // over several reads.
        if (untilDeviceInfo && analyseProbeBytes(bytes).hasDeviceInfo) break;
    }
    return bytes;
}

ProbeAnalysis probeChannel(lumirak::ChannelDevice& channel, int listenMs)
{
    // A reply ends the wait early; a stream needs the whole window to show its layout.
    return analyseProbeBytes(doctorSendAndListen(channel, lumirak::CmdGetDeviceInfo, listenMs, true));
}

ProbeAnalysis probeScanLayout(lumirak::ChannelDevice& channel, int listenMs)
{
    const std::vector<uint8_t> bytes = doctorSendAndListen(channel, lumirak::CmdScan, listenMs, false);
    // The lidar goes back to standby, as the probe found it.
    const auto stop = lumirak::CommandFrame::encode(lumirak::CmdStop);
    channel.writeData(stop.data(), stop.size());
    // Samples already on their way can still arrive after the stop command; the pause gives them
    // time to come in before the flush.
    lumirak::timing::pauseMs(50);
    channel.flush();
    return analyseProbeBytes(bytes);
}

// Compares what a short scan showed with what the chosen model expects. The callers use it only
// when a model is named and is not single-channel, since its name goes into the advice.
std::optional<Check> checkSampleLayout(const ProbeAnalysis& stream, const ModelExpectation& model, int reportedCode)
{
    const int plain = stream.packetsWithoutIntensity, withIntensity = stream.packetsWithIntensity;
    if (plain == 0 && withIntensity == 0) return std::nullopt;  // nothing streamed: nothing to say
    const bool intensity = withIntensity > plain;
    if (intensity == model.intensity) {
        return make("sample layout", Verdict::Ok, QString("the lidar streams %1, as %2 expects").arg(layoutText(intensity), model.name));
    }
    // Built-in entries of the model that answered, in the layout it streams; and the user
    // entry that always fits.
    QStringList fitting;
    // Suggests entries that fit the reported model code and the streamed layout. Single-channel
    // entries are left out because this lidar answered a request, and a negative code suggests no
    // built-in entry at all.
    for (const auto& d : sel::builtinModels()) {
        const QString n = q(d.name);
        if (d.intensity == intensity && !sel::isSingleChannel(n) && n != model.name && reportedCode >= 0 &&
            lumirak::models::codeFitsName(reportedCode, d.name))
            fitting << n;
    }
    // A model without a known rate gets the placeholder BAUD. With 230400 and intensity the entry
    // ends in (230400-Quality).
    const QString entry = QString("a user model \"%1(%2%3)\" (right-click the model box)")
                              .arg(model.name)
                              .arg(model.baud > 0 ? QString::number(model.baud) : QString("BAUD"))
                              .arg(intensity ? "-Quality" : "");
    // A warning and not a failure, since the lidar does answer and only the model entry needs
    // changing.
    return make("sample layout", Verdict::Warning,
                QString("the lidar streams %1 while %2 expects %3: its revolutions would be read wrongly")
                    .arg(layoutText(intensity), model.name, layoutText(model.intensity)),
                "pick " + (fitting.isEmpty() ? entry : fitting.join(" or ") + ", or " + entry));
}

// Fills *out whether or not the name is known; the return value tells the two apart. An empty name
// counts as known and stands for any model.
bool expectationFor(const QString& modelName, ModelExpectation* out)
{
    ModelExpectation m;
    m.name = modelName;
    if (modelName.isEmpty()) {
        *out = m;
        return true;
    }
    bool known = false;
    for (const auto& d : sel::builtinModels()) {
        if (modelName == d.name) {
            m.baud = d.defaultBaud;
            m.intensity = d.intensity;
            known = true;
        }
    }
    // A name found only among the model codes is accepted, but its rate and layout keep the
    // defaults of ModelExpectation.
    for (int code : lumirak::models::knownCodes())
        if (q(lumirak::models::name(code)) == modelName) known = true;
    m.singleChannel = sel::isSingleChannel(modelName);
    *out = m;
    return known;
}

// The expected rate comes first so that the usual case is settled on the first try; the other
// built-in rates follow without repeats. A model at 230400 with table rates 115200, 230400, 115200
// gives 230400, 115200.
std::vector<int> probeBaudRates(const ModelExpectation& model)
{
    std::vector<int> rates;
    if (model.baud > 0) rates.push_back(model.baud);
    for (const auto& d : sel::builtinModels())
        if (std::find(rates.begin(), rates.end(), d.defaultBaud) == rates.end()) rates.push_back(d.defaultBaud);
    return rates;
}

// Tries one rate after another and stops at the first where something decodes, whether or not it
// fits the model. The checks of the rates tried before stay in the list. *result is reset first,
// so it reads as unanswered unless a rate decodes.
QVector<Check> probeSerial(const QString& port, const ModelExpectation& model, ProbeResult* result)
{
    QVector<Check> out;
    *result = ProbeResult();
    const std::vector<int> rates = probeBaudRates(model);
    for (int baud : rates) {
        serial::Serial line(port.toStdString(), static_cast<uint32_t>(baud));
        // A port that does not open at one rate ends the probe, since the cause is explained by
        // the earlier checks and not by the rate.
        if (!line.isOpen()) {
            out.push_back(make(QString("probe %1").arg(baud), Verdict::Failed, q(line.lastError()),
                               "see the checks above"));
            return out;
        }
        const ProbeAnalysis a = probeChannel(line);
        // A commanded lidar streams only when asked: its sample layout is checked with a
        // short scan.
        std::optional<Check> layout;
        if (a.hasDeviceInfo && !model.name.isEmpty() && !model.singleChannel)
            layout = checkSampleLayout(probeScanLayout(line), model, a.info.model);
        // The layout scan above needs the open line, so closing comes after it and before the next
        // rate opens the port again.
        line.close();
        const Judgement j = judge(a, QString("at %1 baud").arg(baud), baud, true, model);
        out.push_back(j.check);
        if (!j.decoded) continue;
        result->answered = j.answered;
        result->baud = baud;
        result->model = j.model;
        result->info = a.info;
        // Applies when the lidar was found at a rate other than the model's: a model set up for
        // 115200 that answers at 230400 gets this warning with advice to use 230400. A model
        // without a known rate has nothing to compare.
        if (j.answered && model.baud > 0 && baud != model.baud) {
            out.push_back(make("baud rate", Verdict::Warning,
                               QString("the device answers at %1 baud; %2 is set up for %3")
                                   .arg(baud)
                                   .arg(model.name)
                                   .arg(model.baud),
                               QString("use %1 baud: pick a model that runs at %1, or add a user model \"%2(%1)\" "
                                       "(right-click the model box; cloudwend-cli takes --baud %1)")
                                   .arg(baud)
                                   .arg(model.name)));
        }
        if (a.hasDeviceInfo && !model.name.isEmpty()) {
            // Another model than the chosen one answered: its rules (rates, layout, angles)
            // would be the wrong ones.
            const std::string answered = lumirak::models::name(a.info.model);
            // A code without a name is skipped, as there would be nothing to suggest. A negative
            // match result means the chosen name does not cover the model that answered.
            if (!answered.empty() && lumirak::models::matchModelName({answered}, model.name.toStdString()) < 0)
                out.push_back(make("model", Verdict::Warning,
                                   QString("a %1 answered while %2 is chosen").arg(q(answered), model.name),
                                   QString("pick %1 in the model list").arg(q(answered))));
        }
        if (layout) out.push_back(*layout);
        // Closes the list with a summary that repeats the judgement of the deciding rate, so the
        // outcome can be read from the last check.
        out.push_back(make("lidar answers", j.answered ? Verdict::Ok : Verdict::Failed, j.check.detail, j.check.fix));
        return out;
    }
    // Reached only when no rate gave anything that decodes.
    out.push_back(make("lidar answers", Verdict::Failed,
                       QString("no lidar answered at %1 baud").arg(baudList(rates)),
                       "check the lidar's power and cable (TX/RX crossed, common ground), and that this is its port"));
    return out;
}

Check checkAddressResolves(const QString& host)
{
    addrinfo hints {};
    // Only IPv4 is asked for, so a host that has just an IPv6 address fails here.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.toStdString().c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        return make("address resolves", Verdict::Failed, QString("%1: %2").arg(host, gai_strerror(rc)),
                    "check the address (the lidar's IPv4 address, for example 192.168.0.7)");
    // The numeric form shows which address a host name led to; of several addresses only the first
    // is shown.
    char text[NI_MAXHOST] = {};
    ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    return make("address resolves", Verdict::Ok, QString("%1 is %2").arg(host, text));
}

Check checkTcpConnect(const QString& host, uint16_t port)
{
    lumirak::CActiveSocket socket;
    // bind() is given the lidar's address here, not a local one; the connection is made by open().
    socket.bind(host.toStdString().c_str(), port);
    const QString where = QString("%1:%2").arg(host).arg(port);
    if (socket.open()) {
        // This connection only proves that the port can be reached; probeTcp() makes its own.
        socket.close();
        return make("connects", Verdict::Ok, "reached " + where);
    }
    // The reasons are kept apart because they call for different advice: a refusal shows that the
    // host is there and points to the port, while a timeout points to the address, the cable or
    // the subnet.
    switch (socket.lastError()) {
    case lumirak::CSimpleSocket::SocketConnectionRefused:
        return make("connects", Verdict::Failed, "refused by " + where + ": the host is there, nothing listens on that port",
                    QString("check the TCP port (%1 when none is given) and that the lidar's network service runs")
                        .arg(selection::kDefaultNetworkPort));
    case lumirak::CSimpleSocket::SocketTimedout:
        return make("connects", Verdict::Failed, "timed out connecting to " + where,
                    "check the address, the cable, that the lidar is on, and that this computer is in its subnet");
    case lumirak::CSimpleSocket::SocketInvalidPort:
        return make("connects", Verdict::Failed, "port 0 is not a TCP port", "give the port as ADDRESS:PORT");
    default:
        return make("connects", Verdict::Failed, where + ": " + q(socket.lastErrorText()),
                    "check the address and the network");
    }
}

// The TCP counterpart of probeSerial(): there are no rates to try, so one connection and one
// judgement decide.
QVector<Check> probeTcp(const QString& host, uint16_t port, const ModelExpectation& model, ProbeResult* result)
{
    QVector<Check> out;
    *result = ProbeResult();
    lumirak::CActiveSocket socket;
    socket.bind(host.toStdString().c_str(), port);
    const QString where = QString("at %1:%2").arg(host).arg(port);
    if (!socket.open()) {
        out.push_back(make("probe", Verdict::Failed, "cannot connect " + where, "see the checks above"));
        return out;
    }
    const ProbeAnalysis a = probeChannel(socket);
    std::optional<Check> layout;
    if (a.hasDeviceInfo && !model.name.isEmpty() && !model.singleChannel)
        layout = checkSampleLayout(probeScanLayout(socket), model, a.info.model);
    socket.close();
    const Judgement j = judge(a, where, port, false, model);
    out.push_back(j.check);
    if (layout) out.push_back(*layout);
    result->answered = j.answered;
    // For a network lidar this field holds the TCP port, and formatJson() writes it out as "baud".
    result->baud = port;
    result->model = j.model;
    result->info = a.info;
    // Without an answer the summary names the address, and the advice from the judgement is used
    // if it has any, for example to pick another model.
    out.push_back(make("lidar answers", j.answered ? Verdict::Ok : Verdict::Failed,
                       j.answered ? j.check.detail : "no lidar answered " + where,
                       j.answered ? QString() : (j.check.fix.isEmpty() ? "check that this address and port are the lidar's"
                                                                       : j.check.fix)));
    return out;
}

// Without a port it goes through the ports present; with one it tests just that, and a serial port
// gets the port list in front because the advice refers to it.
Report run(const Request& request)
{
    Report report;
    const bool network = !request.port.isEmpty() && sel::isNetworkAddress(request.port);
    if (request.port.isEmpty()) {
        // No port named: every port present, until one answers.
        const QVector<SerialPortEntry> ports = listSerialPorts();
        report.checks += checkSerialPorts(ports);
        for (const SerialPortEntry& p : ports) {
            Request one = request;
            one.port = p.path;
            const Report r = runOnPort(one);
            report.checks += r.checks;
            // Overwritten for each port, so the report ends up with the result of the last port
            // probed, which is the one that answered if any did. With no ports it stays at its
            // defaults.
            report.probe = r.probe;
            if (r.probe.answered) break;
        }
        return report;
    }
    if (!network) report.checks += checkSerialPorts(listSerialPorts());
    const Report r = runOnPort(request);
    report.checks += r.checks;
    report.probe = r.probe;
    return report;
}

// Each early return leaves report.probe at its defaults, which reads as not answered.
Report runOnPort(const Request& request)
{
    Report report;
    const bool network = sel::isNetworkAddress(request.port);

    if (network) {
        const QString host = sel::portName(request.port);
        // A choice holding only the port text is enough here: baudFor() is used to get the TCP
        // port for the address.
        sel::Choice choice;
        choice.portText = request.port;
        const int tcpPort = sel::baudFor(choice);
        report.checks.push_back(checkAddressResolves(host));
        if (report.checks.back().verdict == Verdict::Failed) return report;
        // Must come before the casts to uint16_t, which would wrap: 65537 would turn into port 1.
        if (tcpPort <= 0 || tcpPort > 65535) {
            report.checks.push_back(make("connects", Verdict::Failed, QString("%1 is not a TCP port").arg(tcpPort),
                                         "give the port as ADDRESS:PORT (1-65535)"));
            return report;
        }
        report.checks.push_back(checkTcpConnect(host, static_cast<uint16_t>(tcpPort)));
        if (report.checks.back().verdict == Verdict::Failed) return report;
        report.checks += probeTcp(host, static_cast<uint16_t>(tcpPort), request.model, &report.probe);
        return report;
    }

    report.checks.push_back(checkPortExists(request.port));
    if (report.checks.back().verdict == Verdict::Failed) return report;
    report.checks.push_back(checkPortIsTty(request.port));
    if (report.checks.back().verdict == Verdict::Failed) return report;
    report.checks.push_back(checkPortOpens(request.port));
    // A failed open does not return yet, because the holder check that follows may name the
    // program that causes it.
    const bool opens = report.checks.back().verdict != Verdict::Failed;
    report.checks.push_back(checkPortHolders(request.port));
    // A copy, since adding more checks can move the elements and leave a reference dangling.
    const Check held = report.checks.back();
    if (!opens) return report;
    const QVector<Check> probe = probeSerial(request.port, request.model, &report.probe);
    for (Check c : probe) {
        // Another program on the port takes part of its bytes: whatever the probe makes of
        // the rest, closing that program comes first (not another model entry or rate).
        if (held.verdict == Verdict::Failed && !c.fix.isEmpty())
            c.fix = QString("first close the program that holds the port (%1), then probe again; if it still fails: %2")
                        .arg(held.detail.mid(QString("held by ").size()), c.fix);
        report.checks.push_back(c);
    }
    return report;
}

QString formatText(const Report& report)
{
    QString text;
    for (const Check& c : report.checks) {
        // The negative width pads the verdict to four characters on the right, so the names line
        // up: "ok    port exists: /dev/ttyUSB0". Name and detail go in together, so a percent
        // sequence in the name is not replaced by the detail.
        text += QString("%1  %2: %3").arg(verdictText(c.verdict), -4).arg(c.name, c.detail);
        if (!c.fix.isEmpty()) text += "  fix: " + c.fix;
        text += "\n";
    }
    return text;
}

// Readers must expect absent keys: "fix" is written only when there is advice, and "baud" and
// "model" only when a lidar answered. The model can still be an empty string, when a stream
// answered with no model chosen.
QString formatJson(const Report& report)
{
    QJsonArray checks;
    for (const Check& c : report.checks) {
        QJsonObject o;
        o["check"] = c.name;
        o["verdict"] = verdictText(c.verdict).toLower();
        o["detail"] = c.detail;
        if (!c.fix.isEmpty()) o["fix"] = c.fix;
        checks.append(o);
    }
    QJsonObject root;
    root["checks"] = checks;
    root["answered"] = report.probe.answered;
    if (report.probe.answered) {
        root["baud"] = report.probe.baud;
        root["model"] = report.probe.model;
    }
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

}  // namespace doctor
}  // namespace cloudwend
