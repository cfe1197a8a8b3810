#pragma once
// The connection record the main window hands to the acquisition thread.
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>

#include "protocol.h"

struct Settings {
    QString port;          // serial port name, or IPv4 address without the ":port" suffix
    QString model;         // model name the user selected
    QString deviceText;    // filled by the main window from its device record
    int number = 115200;   // baud rate, or the TCP port of a network lidar
    bool intensity = false;
    bool heartbeat = false;  // power-off protection choice -> device heartbeat mode
    lumirak::DeviceInfo deviceInfo;  // as read by the start-up dialog
    std::array<uint8_t, 3> flags = {{0, 0, 0}};  // used by the device configuration dialog
    // Carried along unchanged by the main window.
    QString configuration;
};

Q_DECLARE_METATYPE(Settings)
