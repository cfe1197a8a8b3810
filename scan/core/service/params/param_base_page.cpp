#include "service/params/param_base_page.h"

#include <QTemporaryDir>
#include <algorithm>

#include "firmware/firmware_package.h"
#include "shell/firmware_settings.h"
#include "firmware/flash_engine.h"
#include "service/boot_entry.h"
#include "service/engine_ui.h"
#include "service/params/param_page_backup.h"
#include "lumirak_driver.h"
#include "timing.h"

namespace cloudwend {

namespace {

namespace console = lumirak::console;

constexpr int kBootSteps = 7;
constexpr int kEngineEnd = 1004;
constexpr uint32_t kConnectMs = 2000;
// A base that sits in its bootloader answers the init byte at once.
constexpr uint32_t kProbeMs = 400;
constexpr size_t kReadStep = 256;
// The base's program needs a moment after GO before its console and the module answer.
constexpr int kAfterStartMs = 1000;

// The base's own console (direct path), then 0x3F: the base jumps into its bootloader.
bool baseToBootloader(ParamPort& port, QString* detail)
{
    BootEntryOptions options;
    options.consoleTries = 1;  // the port is open already; the entry makes its own attempts
    const BootEntry entry = enterBootloader(port, BootJump::Base, options);
    switch (entry.failure) {
    case BootEntryFailure::None:
        break;
    case BootEntryFailure::NoDevice:
        *detail = QStringLiteral("no device");
        return false;
    case BootEntryFailure::ConsoleFailed:
        *detail = QStringLiteral("the base's configuration console could not be entered");
        return false;
    case BootEntryFailure::NoAnswer:
        *detail = QStringLiteral("the base did not answer the jump into its bootloader");
        return false;
    }
    port.logLine(QString::fromLatin1(console::displayText(entry.reply).c_str()).trimmed());
    return true;
}

QString workFolder(const QString& given)
{
    return given.isEmpty() ? upgradeWorkFolder() : given;
}

// With an unfinished job on record, a base left in its bootloader answers the init byte:
// the driver is then connected to it (8E1) and *target filled. Otherwise the line is open
// in normal mode again and false is returned.
bool baseAnswersBootloader(ParamPort& port, const QString& workDir, lumirak::boot::BootTarget* target,
                           bool always = false)
{
    const bool unfinished = !params::pendingPageBackups(workDir).isEmpty();
    if (!always && !unfinished) return false;
    lumirak::LumirakDriver* d = port.reconnectBootloader(kBaseBootloaderBaud);
    bool answered = d && d->bootConnect(*target, true, kProbeMs) == ResultOk;
    // A job stopped between the parts of a bootloader frame leaves that bootloader waiting
    // for the rest, taking the init byte as data: where a job is unfinished, that frame is
    // ended (refused, or a write of 0xFF) and the init byte sent again.
    if (d && !answered && unfinished) {
        d->bootEndPendingFrame();
        answered = d->bootConnect(*target, true, kProbeMs) == ResultOk;
    }
    // Only the base's chip ends its flash with the configuration page; a module answering
    // through the base's pass-through (a cut upgrade) is never written here.
    if (answered && target->device && target->device->flashEnd == params::kBasePageAddress + params::kBasePageBytes)
        return true;
    port.reconnect();
    return false;
}

// The line to the base's bootloader: where it stands when it is in it already (a cut job),
// else through its console. Null with *failure and *detail otherwise (the driver released).
lumirak::LumirakDriver* openBaseBootloader(ParamPort& port, const QString& workDir, bool* already,
                                           ParamFailure* failure, QString* detail)
{
    port.progress(0, kBootSteps);
    lumirak::boot::BootTarget probe;
    *already = baseAnswersBootloader(port, workDir, &probe);
    if (*already) {
        port.logLine(QStringLiteral("the base answers its bootloader (an unfinished base page job)"));
        port.progress(1, kBootSteps);
        return port.driver();
    }
    if (!baseToBootloader(port, detail)) {
        // A job cut before its backup was written leaves the base in its bootloader too.
        *already = baseAnswersBootloader(port, workDir, &probe, true);
        if (*already) {
            port.logLine(QStringLiteral("the base answers its bootloader"));
            port.progress(1, kBootSteps);
            return port.driver();
        }
        *failure = ParamFailure::BootJumpFailed;
        port.logLine(*detail);
        port.progress(0, kBootSteps);
        return nullptr;
    }
    port.progress(1, kBootSteps);
    lumirak::LumirakDriver* d = port.reconnectBootloader(kBaseBootloaderBaud);
    if (!d) {
        port.releaseDriver();
        *failure = ParamFailure::BootConnectFailed;
        *detail = QStringLiteral("the line could not be opened in bootloader mode");
    }
    return d;
}

void prepare(firmware::FlashJob& job)
{
    // A flag left by an earlier failed upgrade must never mass-erase the base.
    job.forceMassErase = false;
    job.firstPage = 0;
    job.pageCount = 0;
    job.sendInit = true;
}

QString jobError(int code, const firmware::FlashReport& report)
{
    return QStringLiteral("the flash job stopped (result %1)%2")
        .arg(code)
        .arg(report.error.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(report.error));
}

// Runs one page job on the base: bootloader entry, the line at 115200 8E1, the engine; the
// driver is left unconnected afterwards in every case.
BasePageResult runPageJob(ParamPort& port, firmware::FlashJob& job, bool waitForBoot, const QString& workDir)
{
    BasePageResult out;
    bool already = false;
    lumirak::LumirakDriver* d = openBaseBootloader(port, workDir, &already, &out.failure, &out.detail);
    if (!d) return out;
    prepare(job);
    job.startAfter = true;
    EngineUi ui(port, EngineUi::Messages::LogMessages);
    firmware::FlashReport report;
    int code = firmware::FlashStarted;
    const bool ok = firmware::runFlashJob(*d, job, &code, waitForBoot && !already, &ui, &report);
    port.releaseDriver();
    port.progress(kEngineEnd, kEngineEnd);
    if (!ok) {
        out.failure = ParamFailure::FlashFailed;
        out.detail = jobError(code, report);
        port.logLine(out.detail);
    }
    return out;
}

bool readPageDirect(lumirak::LumirakDriver& d, const lumirak::boot::BootTarget& t, std::vector<uint8_t>* page)
{
    page->assign(params::kBasePageBytes, 0);
    for (size_t at = 0; at < params::kBasePageBytes; at += kReadStep) {
        if (d.bootReadMemory(t, params::kBasePageAddress + static_cast<uint32_t>(at), page->data() + at, kReadStep) != ResultOk &&
            d.bootReadMemory(t, params::kBasePageAddress + static_cast<uint32_t>(at), page->data() + at, kReadStep) != ResultOk)
            return false;
    }
    return true;
}

void startProgram(ParamPort& port, lumirak::LumirakDriver& d, const lumirak::boot::BootTarget& t)
{
    const uint32_t address = t.device ? t.device->flashStart : 0x08000000u;
    if (d.bootGo(t, address) == ResultOk) port.logLine(QStringLiteral("starting execution done."));
    else d.bootGoBlind(t, address);
}

QString pageSerial(const std::vector<uint8_t>& page)
{
    const QString s = params::decodeBasePage(page).value(QStringLiteral("SerialNUM"));
    return params::backupSerial(s) ? s : QString();
}

}  // namespace

BasePageResult readBasePage(ParamPort& port, const QString& workDir)
{
    std::vector<uint8_t> page;
    firmware::FlashJob job;
    job.action = firmware::ActionRead;
    job.startAddress = params::kBasePageAddress;
    job.length = static_cast<uint32_t>(params::kBasePageBytes);
    job.destination = &page;
    BasePageResult out = runPageJob(port, job, false, workFolder(workDir));
    if (out.ok() && page.size() != params::kBasePageBytes) {
        out.failure = ParamFailure::FlashFailed;
        out.detail = QStringLiteral("the page read returned %1 bytes").arg(page.size());
    }
    if (out.ok()) out.page = std::move(page);
    return out;
}

BasePageResult writeBasePage(ParamPort& port, const std::vector<uint8_t>& page, const QString& scratchParent)
{
    BasePageJob job;
    job.scratchParent = scratchParent;
    job.compose = [page](const std::vector<uint8_t>&, std::vector<uint8_t>* out, QString* why) {
        if (page.size() != params::kBasePageBytes) {
            *why = QStringLiteral("the page holds %1 bytes, not %2").arg(page.size()).arg(params::kBasePageBytes);
            return false;
        }
        *out = page;
        return true;
    };
    return writeBasePage(port, job);
}

BasePageResult writeBasePage(ParamPort& port, const BasePageJob& request)
{
    BasePageResult out;
    // Everything that can refuse the job without the device comes first: nothing is sent.
    firmware::PackageKey key = request.key;
    if (!key.set && !loadPackageKeyFromSettings(&key)) {
        out.failure = ParamFailure::NoKey;
        out.detail = QString::fromStdString(firmware::missingKeyMessage());
        return out;
    }
    const QString workDir = workFolder(request.workDir);
    if (workDir.isEmpty()) {
        out.failure = ParamFailure::ScratchFailed;
        out.detail = QStringLiteral("no work folder for the page's backup in the user's data directory");
        return out;
    }
    QTemporaryDir scratch(request.scratchParent + QStringLiteral("/cloudwend-basepage-XXXXXX"));
    if (!scratch.isValid()) {
        out.failure = ParamFailure::ScratchFailed;
        out.detail = QStringLiteral("no scratch directory under %1: %2").arg(request.scratchParent, scratch.errorString());
        return out;
    }
    if (!request.completeFromBackup && !request.compose) {
        out.failure = ParamFailure::Refused;
        out.detail = QStringLiteral("nothing to write");
        return out;
    }

    bool already = false;
    lumirak::LumirakDriver* d = openBaseBootloader(port, workDir, &already, &out.failure, &out.detail);
    if (!d) return out;
    lumirak::boot::BootTarget target;
    // The bootloader needs a moment after the jump; a base found in it answers at once.
    if (!already) {
        for (int i = 0; i < 50; ++i) {
            port.refresh();
            lumirak::timing::pauseMs(100);
            port.progress(i / 10 + 2, kBootSteps);
        }
    }
    if (d->bootConnect(target, true, kConnectMs) != ResultOk) {
        port.releaseDriver();
        out.failure = ParamFailure::FlashFailed;
        out.detail = QStringLiteral("the base's bootloader did not answer");
        port.logLine(out.detail);
        return out;
    }
    port.progress(kBootSteps, kBootSteps);
    // From here on the base is started again on every way out.
    auto stop = [&](ParamFailure failure, const QString& detail) {
        startProgram(port, *d, target);
        port.releaseDriver();
        out.failure = failure;
        out.detail = detail;
        port.logLine(detail);
        return out;
    };
    if (!readPageDirect(*d, target, &out.found))
        return stop(ParamFailure::FlashFailed, QStringLiteral("the page could not be read before the write"));

    const bool givenSerial = params::backupSerial(request.unitSerial);
    out.serial = givenSerial ? request.unitSerial : pageSerial(out.found);
    if (out.serial.isEmpty())
        return stop(ParamFailure::Refused,
                    QStringLiteral("the unit's serial number is unknown (the page holds none), so its page cannot be "
                                   "backed up; nothing written"));
    params::PageBackup backup;
    QString why;
    const bool pending = params::readPageBackup(workDir, out.serial, &backup, &why);
    if (!pending && !why.isEmpty())
        return stop(ParamFailure::Refused, QStringLiteral("the backup of an unfinished job ") + why +
                                               QStringLiteral("; nothing written (move it away to write anyway)"));
    out.resumed = pending;
    if (pending) {
        port.logLine(QStringLiteral("an unfinished base page job of %1 is completed from its backup").arg(out.serial));
    } else {
        backup.serial = out.serial;
        backup.before = out.found;
    }
    if (request.completeFromBackup) {
        if (!pending)
            return stop(ParamFailure::Refused,
                        QStringLiteral("no unfinished base page job of %1 (no %2)")
                            .arg(out.serial, params::pageBackupPath(workDir, out.serial)));
        out.written = backup.target;
    } else if (!request.compose(backup.before, &out.written, &why)) {
        return stop(ParamFailure::Refused, QStringLiteral("nothing written: ") + why);
    }
    if (out.written.size() != params::kBasePageBytes)
        return stop(ParamFailure::Refused, QStringLiteral("the page to write holds %1 bytes").arg(out.written.size()));
    if (out.written == out.found && !pending) {
        // Nothing to change: no erase at all.
        port.logLine(QStringLiteral("the page already holds these values; not written"));
        out.page = out.found;
        startProgram(port, *d, target);
        port.releaseDriver();
        port.progress(kEngineEnd, kEngineEnd);
        return out;
    }
    backup.target = out.written;
    // The backup is on disk before anything is erased.
    if (!params::writePageBackup(workDir, backup, &why))
        return stop(ParamFailure::ScratchFailed, QStringLiteral("the page's backup could not be written: ") + why);

    const std::string path = scratch.filePath(QStringLiteral("temp.bin")).toStdString();
    std::string error;
    if (!firmware::sealPackage(out.written, 0, 0, 0, key, path, &error))
        return stop(ParamFailure::ScratchFailed,
                    QStringLiteral("the scratch file could not be written: %1").arg(QString::fromStdString(error)));
    firmware::FlashJob job;
    job.action = firmware::ActionWrite;
    job.startAddress = params::kBasePageAddress;
    job.length = static_cast<uint32_t>(params::kBasePageBytes);
    job.fileName = path;
    job.input = firmware::InputKind::Package;
    job.key = key;
    job.verify = true;
    prepare(job);
    job.startAfter = false;  // read back first, in the same session
    job.endWait = false;
    EngineUi ui(port, EngineUi::Messages::LogMessages);
    firmware::FlashReport report;
    int code = firmware::FlashStarted;
    if (!firmware::runFlashJob(*d, job, &code, false, &ui, &report))
        return stop(ParamFailure::FlashFailed,
                    jobError(code, report) + QStringLiteral(" (the backup %1 is kept)").arg(params::pageBackupPath(workDir, out.serial)));
    if (!readPageDirect(*d, target, &out.page) || out.page != out.written)
        return stop(ParamFailure::FlashFailed,
                    QStringLiteral("the page read back differs from what was written (the backup %1 is kept)")
                        .arg(params::pageBackupPath(workDir, out.serial)));
    if (!params::removePageBackup(workDir, out.serial, &why)) port.logLine(QStringLiteral("the backup stays: ") + why);
    startProgram(port, *d, target);
    port.releaseDriver();
    // The engine's end wait: the base starts its program.
    for (int step = 1; step <= 20; ++step) {
        port.refresh();
        lumirak::timing::pauseMs(200);
        port.progress(1000 + step / 5, kEngineEnd);
    }
    return out;
}

bool startBaseLeftInBootloader(ParamPort& port, const QString& workDir, QString* note)
{
    note->clear();
    lumirak::boot::BootTarget target;
    if (!baseAnswersBootloader(port, workFolder(workDir), &target, true)) return false;
    lumirak::LumirakDriver* d = port.driver();
    // A base without its program (a cut upgrade) is the upgrade's to complete.
    uint8_t vectors[8] = {};
    const uint32_t flashStart = target.device ? target.device->flashStart : 0x08000000u;
    if (d->bootReadMemory(target, flashStart, vectors, sizeof vectors) != ResultOk ||
        std::all_of(vectors, vectors + sizeof vectors, [](uint8_t b) { return b == 0xFF; })) {
        *note = QStringLiteral("the base answers its bootloader and holds no program (an unfinished upgrade): "
                               "complete it with the upgrade");
        port.reconnect();
        return false;
    }
    startProgram(port, *d, target);
    port.releaseDriver();
    lumirak::timing::pauseMs(kAfterStartMs);
    // The program boots in its own time: ask for the device information until it answers,
    // at most as long as the end of a flash job waits.
    lumirak::timing::Stopwatch watch;
    const int64_t bound = lumirak::timing::scaledMs(firmware::kEndWaitMs);
    bool answered = false;
    while (!answered) {
        lumirak::LumirakDriver* again = port.reconnect();
        lumirak::DeviceInfo info;
        answered = again && again->requestDeviceInfo(info, 200) == ResultOk;
        if (answered || watch.elapsedMs() >= bound) break;
        lumirak::timing::pauseMs(100);
    }
    *note = answered ? QStringLiteral("the base was left in its bootloader (a base page job cut short); its program was started")
                     : QStringLiteral("the base was left in its bootloader (a base page job cut short); its program was "
                                      "started but does not answer yet");
    return true;
}

}  // namespace cloudwend
