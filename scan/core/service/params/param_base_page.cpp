#include "service/params/param_base_page.h"

#include <QTemporaryDir>

#include "firmware/firmware_package.h"
#include "shell/firmware_settings.h"
#include "firmware/flash_engine.h"
#include "service/boot_entry.h"
#include "service/engine_ui.h"
#include "lumirak_driver.h"

namespace cloudwend {

namespace {

namespace console = lumirak::console;

constexpr int kBootSteps = 7;
constexpr int kEngineEnd = 1004;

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

// Runs one page job on the base: bootloader entry, the line at 115200 8E1, the engine; the
// driver is left unconnected afterwards in every case.
BasePageResult runPageJob(ParamPort& port, firmware::FlashJob& job, bool waitForBoot)
{
    BasePageResult out;
    port.progress(0, kBootSteps);
    if (!baseToBootloader(port, &out.detail)) {
        out.failure = ParamFailure::BootJumpFailed;
        port.logLine(out.detail);
        port.progress(0, kBootSteps);
        return out;
    }
    port.progress(1, kBootSteps);
    lumirak::LumirakDriver* d = port.reconnectBootloader(kBaseBootloaderBaud);
    if (!d) {
        port.releaseDriver();
        out.failure = ParamFailure::BootConnectFailed;
        out.detail = QStringLiteral("the line could not be opened in bootloader mode");
        return out;
    }
    // A flag left by an earlier failed upgrade must never mass-erase the base.
    job.forceMassErase = false;
    job.firstPage = 0;
    job.pageCount = 0;
    job.startAfter = true;
    job.sendInit = true;
    EngineUi ui(port, EngineUi::Messages::LogMessages);
    firmware::FlashReport report;
    int code = firmware::FlashStarted;
    const bool ok = firmware::runFlashJob(*d, job, &code, waitForBoot, &ui, &report);
    port.releaseDriver();
    port.progress(kEngineEnd, kEngineEnd);
    if (!ok) {
        out.failure = ParamFailure::FlashFailed;
        out.detail = QStringLiteral("the flash job stopped (result %1)%2")
                         .arg(code)
                         .arg(report.error.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(report.error));
        port.logLine(out.detail);
    }
    return out;
}

}  // namespace

BasePageResult readBasePage(ParamPort& port)
{
    std::vector<uint8_t> page;
    firmware::FlashJob job;
    job.action = firmware::ActionRead;
    job.startAddress = params::kBasePageAddress;
    job.length = static_cast<uint32_t>(params::kBasePageBytes);
    job.destination = &page;
    BasePageResult out = runPageJob(port, job, false);
    if (out.ok() && page.size() != params::kBasePageBytes) {
        out.failure = ParamFailure::FlashFailed;
        out.detail = QStringLiteral("the page read returned %1 bytes").arg(page.size());
    }
    if (out.ok()) out.page = std::move(page);
    return out;
}

BasePageResult writeBasePage(ParamPort& port, const std::vector<uint8_t>& page, const QString& scratchParent)
{
    BasePageResult out;
    if (page.size() != params::kBasePageBytes) {
        out.failure = ParamFailure::Refused;
        out.detail = QStringLiteral("the page holds %1 bytes, not %2").arg(page.size()).arg(params::kBasePageBytes);
        return out;
    }
    firmware::PackageKey key;
    if (!loadPackageKeyFromSettings(&key)) {
        out.failure = ParamFailure::NoKey;
        out.detail = QString::fromStdString(firmware::missingKeyMessage());
        return out;
    }
    // The page travels as a sealed package (encrypted page, then the full trailer with its
    // CRC and a clear erase-all flag) in a directory of its own, removed afterwards.
    QTemporaryDir scratch(scratchParent + QStringLiteral("/cloudwend-basepage-XXXXXX"));
    if (!scratch.isValid()) {
        out.failure = ParamFailure::ScratchFailed;
        out.detail = QStringLiteral("no scratch directory under %1: %2").arg(scratchParent, scratch.errorString());
        return out;
    }
    const std::string path = scratch.filePath(QStringLiteral("temp.bin")).toStdString();
    std::string error;
    if (!firmware::sealPackage(page, 0, 0, 0, key, path, &error)) {
        out.failure = ParamFailure::ScratchFailed;
        out.detail = QStringLiteral("the scratch file could not be written: %1").arg(QString::fromStdString(error));
        return out;
    }
    firmware::FlashJob job;
    job.action = firmware::ActionWrite;
    job.startAddress = params::kBasePageAddress;
    job.length = static_cast<uint32_t>(params::kBasePageBytes);
    job.fileName = path;
    job.input = firmware::InputKind::Package;
    job.key = key;
    job.verify = true;
    return runPageJob(port, job, true);
}

}  // namespace cloudwend
