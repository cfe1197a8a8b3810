/*
 * Runs one job against a board's bootloader: a write, a read, an erase, a checksum or a change of
 * protection. A write loads and checks its whole input first; then the bootloader is waited for if
 * asked and connected to, the address and page range is worked out from the device found, the
 * action runs, and the program is started and waited for if wanted. A step that ends the job
 * stores a result code and a text and returns false. Target and range are shared members filled in
 * that order, so a step cannot move ahead of the one that fills what it reads.
 */
#include "firmware/flash_engine.h"

#include <cstdio>

#include "firmware/input_file.h"
#include "firmware/intel_hex.h"
#include "timing.h"

namespace firmware {

namespace b = lumirak::boot;
using lumirak::LumirakDriver;
using lumirak::ResultOk;
using lumirak::ResultTimeout;

namespace {
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kReinitTimeoutMs = 2000;
// The bytes of a read or write fill the bar up to 1000; the last 4 steps belong to the wait at the
// end.
constexpr int kProgressMax = 1004;
constexpr int kMaxReadFailuresPerBlock = 4;
// This and the init probe below are short because pollUntil repeats them; a long timeout would
// stretch the poll past its bound.
constexpr uint32_t kPingTimeoutMs = 200;
constexpr uint32_t kInitProbeMs = 100;

// A negative x means the format takes the address alone; otherwise it must take all three values.
// Longer text is cut at the buffer's size.
std::string fmt(const char* f, uint32_t a, int x = -1, int y = -1)
{
    char buf[160];
    if (x < 0) std::snprintf(buf, sizeof buf, f, a);
    else std::snprintf(buf, sizeof buf, f, a, x, y);
    return buf;
}

// Lives for one job and keeps references only, so driver, job and report must outlive it. A null
// ui is allowed and silences log, progress and boxes.
class Run {
public:
    Run(LumirakDriver& d, FlashJob& j, int* rc, FlashUi* ui, FlashReport* r) : d_(d), job_(j), rc_(rc), ui_(ui), rep_(r) {}
    bool go(bool waitForBoot);

private:
    void log(const std::string& line) { if (ui_) ui_->logLine(line); }
    void progress(int v, int max) { if (ui_) ui_->progress(v, max); }
    void box(const std::string& text) { if (ui_) ui_->message(text); }
    // Returns false in every case, so a step can end with return fail(...). The last call decides
    // the code and text the caller sees.
    bool fail(int code, const std::string& why)
    {
        *rc_ = code;
        rep_->error = why;
        log(why);
        return false;
    }
    // Measures the time really spent instead of adding ms, since the timing helpers may scale
    // pauses.
    void pause(int ms)
    {
        lumirak::timing::Stopwatch w;
        lumirak::timing::pauseMs(ms);
        rep_->fixedPauseMs += w.elapsedMs();
        if (ui_) ui_->refresh();
    }
    // Asks `answers` until it says yes or boundMs (scaled) have passed, pausing stepMs
    // between two asks; `step` sees the count of pauses so far. True when it said yes.
    template <typename Probe, typename Step>
    bool pollUntil(int boundMs, int stepMs, Probe answers, Step step)
    {
        lumirak::timing::Stopwatch w;
        const int64_t bound = lumirak::timing::scaledMs(static_cast<uint32_t>(boundMs));
        bool yes = false;
        for (int n = 0;; ++n) {
            // Asked before the clock is looked at, so even a bound of 0 gives one try. The last
            // probe may run past the bound by its own timeout.
            if (answers()) {
                yes = true;
                break;
            }
            if (w.elapsedMs() >= bound) break;
            lumirak::timing::pauseMs(stepMs);
            step(n + 1);
            if (ui_) ui_->refresh();
        }
        // Counts the probes' time as well as the pauses, whether or not an answer came.
        rep_->fixedPauseMs += w.elapsedMs();
        return yes;
    }
    // The bootloader takes a command again (after an erase, at the end of a job).
    bool bootloaderAnswers(uint32_t boundMs)
    {
        return pollUntil(static_cast<int>(boundMs), 20, [this] { return d_.bootPing(kPingTimeoutMs) == ResultOk; },
                         [](int) {});
    }
    bool readoutProtectionConfirmed();
    bool refusedByProtection(int code, const std::string& why);
    // The steps of go(), in order.
    bool loadPayload(std::vector<uint8_t>* payload);
    void waitForBootloader();
    bool connect();
    bool computeRange(size_t payloadSize);
    bool runAction(const std::vector<uint8_t>& payload);
    void startProgram();
    void waitAfterEnd();

    void startAction(const char* what);
    bool eraseRange();
    bool logCrc();
    bool doRead();
    bool doWrite(const std::vector<uint8_t>& payload);
    bool writeBlock(uint32_t address, const uint8_t* data, size_t n, bool firstBlock);
    bool readBack(uint32_t address, uint8_t* out, size_t n);
    bool reinit();

    LumirakDriver& d_;
    FlashJob& job_;
    int* rc_;
    FlashUi* ui_;
    FlashReport* rep_;
    // Filled by connect(); its device pointer is used by computeRange, eraseRange and
    // startProgram, which must come later.
    b::BootTarget t_;
    // end_ is exclusive. pageCount_ is a number of pages, 0 for nothing to erase, or the
    // whole-chip marker.
    uint32_t start_ = 0, end_ = 0, firstPage_ = 0, pageCount_ = 0;
    bool synced_ = false;  // the wait for the boot already had the init byte answered
};

bool Run::reinit()
{
    // Write-unprotect and readout-unprotect reset the chip; its bootloader then waits for
    // the init byte again.
    return d_.bootInit(kReinitTimeoutMs) == ResultOk;
}

// The range comes from the first source that is set: address or length, then pages, else the whole
// flash. Sums are made in 64 bits so that a large length cannot wrap round and pass the limit
// test.
bool Run::computeRange(size_t payloadSize)
{
    const b::BootDevice& dev = *t_.device;
    const uint32_t total = b::flashPageCount(dev);
    // Checked before the range itself, so a job that states its needed size is refused on too
    // small a device before anything is erased.
    if (job_.mustFitBytes && (job_.startAddress < dev.flashStart ||
                              uint64_t(job_.startAddress) + job_.mustFitBytes > dev.flashEnd)) {
        box("固件不匹配");
        return fail(FlashRangeInvalid, "Address range exceeds flash size.");
    }
    if (job_.startAddress || job_.length) {
        start_ = job_.startAddress;
        uint32_t limit;
        if (start_ >= dev.flashStart && start_ < dev.flashEnd) {
            limit = dev.flashEnd;
        } else {
            // Outside the flash there are no pages to erase, so the erase is switched off and the
            // limit comes from the memory area that holds the address.
            job_.noErase = true;
            if (start_ >= dev.ramStart && start_ < dev.ramEnd) limit = dev.ramEnd;
            else if (start_ >= dev.optStart && start_ <= dev.optEnd) limit = dev.optEnd + 1;
            else if (start_ >= dev.memStart && start_ < dev.memEnd) limit = dev.memEnd;
            else limit = start_ + (job_.length ? job_.length : 4);
        }
        end_ = limit;
        // Without a length the range runs to the end of its area.
        if (job_.length) {
            if (uint64_t(start_) + job_.length > limit) {
                box("固件不匹配");
                return fail(FlashRangeInvalid, "Address range exceeds flash size.");
            }
            end_ = start_ + job_.length;
        }
        if (!job_.noErase) {
            firstPage_ = b::floorPage(dev, start_);
            // From the first page to the end of the flash is turned into a whole-chip erase
            // instead of a list of pages.
            pageCount_ = (firstPage_ == 0 && end_ == dev.flashEnd) ? b::kWholeChip : b::ceilPage(dev, end_) - firstPage_;
        }
    } else if (job_.firstPage || job_.pageCount) {
        if (uint64_t(job_.firstPage) + job_.pageCount > total) {
            box("固件不匹配");
            return fail(FlashRangeInvalid, "Address range exceeds flash size.");
        }
        uint32_t size = 0, lastStart = 0, lastSize = 0;
        b::pageBounds(dev, job_.firstPage, &start_, &size);
        // The end is that of the last page: first page 2 with count 3 takes it from page 4. A
        // count of 0 gives an empty range.
        b::pageBounds(dev, job_.firstPage + (job_.pageCount ? job_.pageCount - 1 : 0), &lastStart, &lastSize);
        end_ = job_.pageCount ? lastStart + lastSize : start_;
        firstPage_ = job_.firstPage;
        pageCount_ = job_.pageCount;
    } else {
        start_ = dev.flashStart;
        end_ = dev.flashEnd;
        firstPage_ = 0;
        pageCount_ = b::kWholeChip;
    }
    // Changes only what is erased; start_ and end_ still limit the bytes written. With noErase
    // set, doWrite erases nothing even so.
    if (job_.forceMassErase) pageCount_ = b::kWholeChip;
    if (job_.action == ActionWrite) {
        if (start_ % 4 != 0) return fail(FlashRangeInvalid, "Error: WRITE address must be 4 byte aligned");
        // Together with the checks above this keeps doWrite inside the range, as its loop relies
        // on the data fitting.
        if (payloadSize > uint64_t(end_) - start_) {
            box("固件不匹配");
            return fail(FlashRangeInvalid, "the file (" + std::to_string(payloadSize) + " bytes) is longer than the range (" +
                                               std::to_string(end_ - start_) + " bytes)");
        }
    }
    rep_->start = start_;
    rep_->end = end_;
    rep_->firstPage = firstPage_;
    rep_->pageCount = pageCount_;
    *rc_ = FlashRangeComputed;
    return true;
}

bool Run::doRead()
{
    *rc_ = FlashActionStarted;
    log("Memory read");
    progress(0, kProgressMax);
    const uint32_t total = end_ - start_;
    std::vector<uint8_t> local;
    // Without a destination the data goes into a local buffer: the read still runs and reports its
    // progress, but the bytes are dropped.
    std::vector<uint8_t>& dest = job_.destination ? *job_.destination : local;
    dest.assign(total, 0);
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = std::min<uint32_t>(b::kMaxTransfer, total - done);
        if (d_.bootReadMemory(t_, start_ + done, dest.data() + done, n) != ResultOk) {
            return fail(FlashReadEraseFailed,
                        fmt("Failed to read memory at address 0x%08x, target write-protected?", start_ + done));
        }
        done += n;
        rep_->bytesDone = done;
        // Adding 0.5 rounds to the nearest step: 512 of 768 bytes is 666.7 and shows as 667. The
        // loop does not run for a total of 0, so there is no division by it.
        progress(static_cast<int>((1000.0 * done) / total + 0.5), kProgressMax);
        if (ui_) ui_->refresh();
    }
    return true;
}

// A failed write gets one more try. Only the first block also tries lifting write protection in
// between, because that resets the chip; once a block has been accepted, protection is no longer
// the likely cause.
bool Run::writeBlock(uint32_t address, const uint8_t* data, size_t n, bool firstBlock)
{
    if (d_.bootWriteMemory(t_, address, data, n) == ResultOk) return true;
    if (firstBlock) {
        log(fmt("Failed to write memory at address 0x%08x, start write unprotecting", address));
        // The results are not needed here: if lifting or reconnecting failed, the second write
        // below fails too and reports it.
        if (d_.bootWriteUnprotect(t_) == ResultOk) reinit();
    }
    return d_.bootWriteMemory(t_, address, data, n) == ResultOk;
}

// Reads a block back right after it was written. A readout-protected chip refuses writes,
// so a NACK to READ here is line noise like a timeout or garbage: the read is repeated and
// never leads to readout-unprotect (which mass-erases the chip).
bool Run::readBack(uint32_t address, uint8_t* out, size_t n)
{
    // A failed part ends the inner loop, and the next round reads the block again from its start,
    // so out never mixes in bytes from a failed pass.
    for (int failures = 0; failures < kMaxReadFailuresPerBlock; ++failures) {
        bool ok = true;
        for (size_t done = 0; done < n && ok;) {
            const size_t step = std::min<size_t>(b::kMaxTransfer, n - done);
            ok = d_.bootReadMemory(t_, address + uint32_t(done), out + done, step) == ResultOk;
            done += step;
        }
        if (ok) return true;
        log(fmt("Failed to read memory at address 0x%08x", address) + ": " + d_.bootLastError() + "; reading again");
        // Brings both sides back into step before the next command, as a broken read may have left
        // the bootloader in the middle of an answer.
        d_.bootResync(kConnectTimeoutMs);
    }
    return false;
}

// Before anything was written: the chip refused the erase or the first write. It is
// readout-protected when READ is refused (NACK) twice as well.
bool Run::readoutProtectionConfirmed()
{
    uint8_t word[4];
    for (int i = 0; i < 2; ++i) {
        if (i) d_.bootResync(kConnectTimeoutMs);
        // Any other result, a successful read included, settles it at once as not protected. Both
        // reads must end this way, so a single disturbance on the line cannot lead to a mass
        // erase.
        if (d_.bootReadMemory(t_, start_, word, sizeof word) != ResultTimeout) return false;
    }
    return true;
}

// A refused erase or first write: lifts a confirmed readout protection when the job may
// (the chip is mass-erased; the job is to be run again), else fails with `code`.
bool Run::refusedByProtection(int code, const std::string& why)
{
    // Must come before the permission test, so that an ordinary write or erase error keeps its own
    // code and text.
    if (!readoutProtectionConfirmed()) return fail(code, why);
    if (!job_.mayLiftReadoutProtection)
        return fail(code, why + "; the chip is readout-protected (READ refused too) and this job does not lift the "
                                "protection, which would erase the whole chip");
    log(fmt("Failed to read memory at address 0x%08x, Read-UnProtecting ", start_));
    const bool lifted = d_.bootReadoutUnprotect(t_) == ResultOk;
    reinit();
    rep_->liftedReadoutProtection = lifted;
    // A failure even when the lifting worked: the flash is now empty and nothing of the payload
    // was written. The report's flag lets the caller tell this case apart and start the job again.
    return fail(FlashReadEraseFailed, lifted ? "the chip was readout-protected; lifting the protection has erased the "
                                               "whole flash: run the job again"
                                             : "the chip is readout-protected and lifting it failed: " + d_.bootLastError());
}

bool Run::doWrite(const std::vector<uint8_t>& payload)
{
    *rc_ = FlashActionStarted;
    log("Write to memory");
    progress(0, kProgressMax);
    if (!job_.noErase && pageCount_ != 0) {
        log(pageCount_ == b::kWholeChip ? "Erasing all memory" : "Erasing memory");
        if (d_.bootErase(t_, firstPage_, pageCount_) != ResultOk)
            return refusedByProtection(FlashReadEraseFailed, "Failed to erase memory: " + d_.bootLastError());
        // The erase's ACK comes when the flash is done; the chip is ready once it takes a
        // command again.
        bootloaderAnswers(kAfterEraseMs);
    }
    const size_t total = payload.size();
    std::vector<uint8_t> back(b::kMaxTransfer);
    size_t done = 0;
    bool first = true;
    while (done < total) {
        const uint32_t address = start_ + uint32_t(done);
        // Limited by the transfer size, the range and the data left. With a transfer size of 256,
        // for example, 600 bytes go out as 256, 256 and 88.
        const size_t n = std::min<size_t>({b::kMaxTransfer, size_t(end_ - address), total - done});
        const uint8_t* block = payload.data() + done;
        if (!writeBlock(address, block, n, first)) {
            const std::string why = fmt("Failed to write memory at address 0x%08x", address) + ": " + d_.bootLastError();
            // Only a refusal of the first block can point to readout protection; later on, lifting
            // it would erase blocks already written.
            return first ? refusedByProtection(FlashWriteFailed, why) : fail(FlashWriteFailed, why);
        }
        first = false;
        if (job_.verify) {
            // With verifyRetries at 2 a block is compared up to three times and written again
            // twice; the third mismatch fails. Each comparison has readBack's own repeated reads
            // inside it.
            for (int attempt = 0;; ++attempt) {
                if (!readBack(address, back.data(), n))
                    return fail(FlashWriteFailed, fmt("Failed to read memory at address 0x%08x", address));
                size_t diff = 0;
                while (diff < n && back[diff] == block[diff]) ++diff;
                if (diff == n) break;
                if (attempt >= job_.verifyRetries) {
                    return fail(FlashWriteFailed, fmt("Failed to verify at address 0x%08x, expected 0x%02x and found 0x%02x",
                                                      address + uint32_t(diff), block[diff], back[diff]));
                }
                if (d_.bootWriteMemory(t_, address, block, n) != ResultOk)
                    return fail(FlashWriteFailed, fmt("Failed to write memory at address 0x%08x", address));
            }
        }
        // Advanced only after the block has passed its check, so bytesDone counts verified bytes
        // when verify is on.
        done += n;
        rep_->bytesDone = done;
        progress(static_cast<int>((1000.0 * done) / total + 0.5), kProgressMax);
        if (ui_) ui_->refresh();
    }
    return true;
}

bool Run::loadPayload(std::vector<uint8_t>* payload)
{
    // The whole input is checked before the board is touched: a corrupt package must not
    // leave an erased board behind.
    uint32_t hexStart = 0;
    std::string why;
    if (!loadWritePayload(job_, payload, &hexStart, &why)) {
        box(job_.input == InputKind::Package ? "校验固件失败" : "打开固件失败");
        if (job_.input == InputKind::Package) log("Failed to check input file");
        return fail(FlashFileFailed, why);
    }
    // A start address from a hex file is used only when the job names none. It is stored in the
    // job so that computeRange takes the address branch.
    if (job_.startAddress == 0 && hexStart != 0) job_.startAddress = hexStart;
    return true;
}

// The board is on its way into its bootloader: the init byte is sent until it is answered,
// for at most the job's bound.
void Run::waitForBootloader()
{
    const int bound = static_cast<int>(job_.bootWaitMs);
    // With a bound of 2000 ms the tenth pause shows 10 * 100 * 5 / 2000 + 2 = 4; the value stops
    // at 7, where connect() continues. A bound of 0 is divided as 1.
    synced_ = pollUntil(bound, 100, [this] { return d_.bootInit(kInitProbeMs) == ResultOk; },
                        [this, bound](int n) { progress(std::min(7, n * 100 * 5 / std::max(1, bound) + 2), kProgressMax); });
    // Not a failure yet: synced_ stays false, so connect() sends the init byte itself if the job
    // allows it and decides the outcome.
    if (!synced_) log("the bootloader did not answer the init byte while waiting for it");
}

bool Run::connect()
{
    // The init byte is left out when the wait already had it answered.
    if (d_.bootConnect(t_, job_.sendInit && !synced_, kConnectTimeoutMs) != ResultOk) {
        progress(0, kProgressMax);
        return fail(FlashConnectFailed, "bootloader dialogue failed: " + d_.bootLastError());
    }
    rep_->target = t_;
    progress(7, kProgressMax);
    log("init Version success");
    return true;
}

void Run::startAction(const char* what)
{
    *rc_ = FlashActionStarted;
    log(what);
}

bool Run::eraseRange()
{
    startAction("Erasing flash");
    const b::BootDevice& dev = *t_.device;
    uint32_t ps = 0, sz = 0;
    // An address is aligned when the page holding it begins there: with 1024-byte pages, an offset
    // of 0x400 passes and 0x500 does not. An erase on its own refuses such a range instead of
    // widening it over neighbouring data.
    const bool startAligned = b::pageBounds(dev, b::floorPage(dev, start_), &ps, &sz) && ps == start_;
    // The end of the flash is accepted directly, since no page begins there.
    const bool endAligned = end_ == dev.flashEnd || (b::pageBounds(dev, b::floorPage(dev, end_), &ps, &sz) && ps == end_);
    if (!startAligned || !endAligned)
        return fail(FlashRangeInvalid, "Specified start & length are invalid (must be page aligned)");
    if (d_.bootErase(t_, firstPage_, pageCount_) != ResultOk)
        return fail(FlashReadEraseFailed, "Failed to erase memory: " + d_.bootLastError());
    return true;
}

bool Run::logCrc()
{
    startAction("CRC computation");
    uint32_t crc = 0;
    // The checksum comes from the device and is only logged; nothing here compares it with a file.
    if (d_.bootCrc(t_, start_, end_, &crc) != ResultOk) return fail(FlashReadEraseFailed, "Failed to read CRC");
    char buf[80];
    std::snprintf(buf, sizeof buf, "CRC(0x%08x-0x%08x) = 0x%08x", start_, end_, crc);
    log(buf);
    return true;
}

bool Run::runAction(const std::vector<uint8_t>& payload)
{
    switch (job_.action) {
    case ActionRead:
        return doRead();
    case ActionWrite:
        return doWrite(payload);
    case ActionWriteUnprotect:
        startAction("Write-unprotecting flash");
        if (d_.bootWriteUnprotect(t_) != ResultOk) return fail(FlashWriteFailed, d_.bootLastError());
        // The chip has reset, so the bootloader must be brought back before a start command or the
        // final ping can reach it.
        reinit();
        return true;
    case ActionReadoutProtect:
        startAction("Read-Protecting flash");
        if (d_.bootReadoutProtect(t_) != ResultOk) return fail(FlashWriteFailed, d_.bootLastError());
        return true;
    case ActionReadoutUnprotect:
        startAction("Read-UnProtecting flash");
        if (d_.bootReadoutUnprotect(t_) != ResultOk) return fail(FlashWriteFailed, d_.bootLastError());
        reinit();
        return true;
    case ActionEraseOnly:
        return eraseRange();
    case ActionCrc:
        return logCrc();
    // An action without a case still succeeds, so such a job can just connect and, if asked, start
    // the program.
    default:
        return true;
    }
}

void Run::startProgram()
{
    // A go address of 0 means the start of the flash. Failing to start is logged but does not fail
    // the job, whose action is already done.
    const uint32_t address = job_.goAddress ? job_.goAddress : t_.device->flashStart;
    if (d_.bootGo(t_, address) == ResultOk) {
        log("starting execution done.");
    } else {
        log("starting execution failed.");
        // A GO whose answer got lost may still have started the program; when it did not,
        // the blind form gives it one more chance.
        d_.bootGoBlind(t_, address);
    }
}

void Run::waitAfterEnd()
{
    if (!job_.endWait) return;
    // Twenty steps fill the last four marks: step 5 shows 1001 and step 20 shows 1004.
    const auto step = [this](int n) { progress(1000 + std::min(4, n / 5), kProgressMax); };
    if (!job_.startAfter) {
        // Still in its bootloader: ready when it takes a command.
        bootloaderAnswers(kEndWaitMs);
    } else if (job_.programAnswers) {
        // The result is ignored: a program that stays silent costs the full wait but does not turn
        // a finished job into a failure.
        pollUntil(kEndWaitMs, kEndWaitMs / 20, job_.programAnswers, step);
    } else {
        // The program runs on a line this driver does not speak: the full wait.
        for (int n = 1; n <= 20; ++n) {
            pause(kEndWaitMs / 20);
            step(n);
        }
    }
    progress(1004, kProgressMax);
}

bool Run::go(bool waitForBoot)
{
    *rc_ = FlashStarted;
    std::vector<uint8_t> payload;
    // Only a write has a payload; for the other actions it stays empty and computeRange does not
    // look at its size.
    if (job_.action == ActionWrite && !loadPayload(&payload)) return false;
    progress(2, kProgressMax);
    if (waitForBoot) waitForBootloader();
    if (!connect()) return false;
    if (job_.action == ActionWrite) log("正在升级中......");
    // Needs connect() first, because the limits come from the device it found.
    if (!computeRange(payload.size())) return false;
    if (!runAction(payload)) return false;
    log("Done.");
    if (job_.startAfter) startProgram();
    waitAfterEnd();
    // The range and erase choice were for this job only.
    job_.startAddress = 0;
    // Reached on success only. After a failure the job keeps its range, so it can be run again, as
    // is needed once readout protection has been lifted.
    job_.length = 0;
    job_.mustFitBytes = 0;
    job_.forceMassErase = false;
    *rc_ = FlashFinished;
    return true;
}

}  // namespace

// Needs no driver, so a job's input can be checked without a board. hexStart stays 0 unless a hex
// file sets it, which the caller takes as no address given.
bool loadWritePayload(const FlashJob& job, std::vector<uint8_t>* payload, uint32_t* hexStart, std::string* error)
{
    *hexStart = 0;
    switch (job.input) {
    case InputKind::Memory:
        *payload = job.data;
        break;
    case InputKind::Package: {
        OpenedPackage p = openPackage(job.fileName, job.key);
        if (!p.ok()) {
            *error = p.message;
            return false;
        }
        *payload = std::move(p.image);
        break;
    }
    case InputKind::Image: {
        std::vector<uint8_t> bytes;
        if (!readInputFile(job.fileName, kMaxImageFileBytes, &bytes, error)) return false;
        // Looks for the lower-case text anywhere in the name, directories included; other files
        // are taken as raw bytes.
        if (job.fileName.find(".hex") != std::string::npos) {
            std::string why;
            if (!parseIntelHex(std::string(bytes.begin(), bytes.end()), hexStart, payload, &why)) {
                *error = job.fileName + ": Invalid File: " + why;
                return false;
            }
        } else {
            *payload = std::move(bytes);
        }
        break;
    }
    }
    // Checked once for all kinds of input, so the write loop and its progress always have at least
    // one byte to work on.
    if (payload->empty()) {
        *error = (job.fileName.empty() ? std::string("the image") : job.fileName) + ": nothing to write (empty)";
        return false;
    }
    return true;
}

// resultCode and report may be null; locals take their place, so Run can write to them without
// testing. The code is handed over on failure too, where it tells the reason the job ended.
bool runFlashJob(LumirakDriver& driver, FlashJob& job, int* resultCode, bool waitForBoot, FlashUi* ui,
                 FlashReport* report)
{
    FlashReport local;
    int code = FlashStarted;
    Run run(driver, job, &code, ui, report ? report : &local);
    const bool ok = run.go(waitForBoot);
    if (resultCode) *resultCode = code;
    return ok;
}

}  // namespace firmware
