#pragma once
// The rig of the service jobs that the stall figure (bench) and the service pictures share:
// the longest gap of a short timer on the window's thread, the firmware key the service
// window finds in its settings, two sealed K7 packages (module and base) and a two-board
// virtual lidar keeping its flash in a state folder.
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_package.h"
#include "program_image.h"
#include "startup/startup_settings.h"
#include "virtual_lidar.h"

namespace service_rig {

constexpr int kStallTickMs = 2;

// The longest gap between two ticks of a 2 ms timer on this thread, less the tick itself, in
// ms; a job that ends inside a gap counts that gap up to the end.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start(kStallTickMs);
    }
    double stop()
    {
        timer_.stop();
        return static_cast<double>(std::max<qint64>(0, std::max(worst_, clock_.elapsed() - last_) - kStallTickMs));
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// A firmware image of n bytes that differs from the other seeds' everywhere, with a vector
// table a board can start.
inline std::vector<uint8_t> image(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
    return testing_support::withVectorTable(b);
}

inline QString modulePackage(const QString& dir) { return dir + "/K7-M-H01V02R40-1.lumirak"; }
inline QString basePackage(const QString& dir) { return dir + "/K7-P-H01V02R40-1.lumirak"; }

// Stores the package key where the service window reads it and seals a 64 KiB module image
// and a 32 KiB base image with it into `dir`.
inline void sealPackages(const QString& dir)
{
    const char* keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "000102030405060708090a0b0c0d0e0f";
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(firmware::kKeySetting, keyHex);
        s->setValue(firmware::kIvSetting, ivHex);
    }
    firmware::PackageKey key;
    std::string error;
    firmware::parseKeyFile(std::string(keyHex) + "\n" + ivHex + "\n", &key, &error);
    firmware::sealPackage(image(65536, 7), 1, 2, 0x01000000, key, modulePackage(dir).toStdString(), &error);
    firmware::sealPackage(image(32768, 3), 3, 4, 0, key, basePackage(dir).toStdString(), &error);
}

// A K7 with a module and a base board whose flash lives in `stateDir` (made here).
inline lidarsim::SimConfig twoBoardUnit(const QString& stateDir)
{
    QDir().mkpath(stateDir);
    lidarsim::SimConfig cfg;
    cfg.console.boards = lidarsim::BoardLayout::Two;
    cfg.stateDir = stateDir.toStdString();
    cfg.console.stateDir = cfg.stateDir;
    return cfg;
}

}  // namespace service_rig
