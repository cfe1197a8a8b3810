#pragma once
// The connection record the main window hands to the acquisition thread.
#include <QMap>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>

#include "protocol.h"

// Decoding switches the chosen model needs before anything is asked of the unit. The
// start-up sets them on its connect; the record carries them so that every later connect
// (after a port error the driver is a new one with the defaults) sets them too.
struct LineDecoding {
    bool skipResponseHeader = false;  // single-channel lidars: replies and stream without header
    bool plainMillimetre = false;     // distance words in whole millimetres
    bool angleCorrectionOff = false;  // the samples carry no angle correction
};

struct Settings {
    QString port;          // serial port name, or IPv4 address without the ":port" suffix
    QString model;         // model name the user selected
    QString deviceText;    // filled by the main window from its device record
    int number = 115200;   // baud rate, or the TCP port of a network lidar
    bool intensity = false;
    bool heartbeat = false;  // power-off protection choice -> device heartbeat mode
    lumirak::DeviceInfo deviceInfo;  // as read by the start-up dialog
    std::array<uint8_t, 3> flags = {{0, 0, 0}};  // used by the device configuration dialog
    LineDecoding decoding;  // from the model name (cloudwend::probe::decodingForModel)
    // Carried along unchanged by the main window.
    QString configuration;
    // What the settings dialog showed when it last collected its record: parameter values
    // by "module/<key>" or "base/<key>" (combos as the index, -1 without selection), its
    // model and version boxes, the firmware path, and the update tab's proxy fields.
    QMap<QString, QString> parameters;
    QString modelBox;
    QString versionBox;
    QString firmwarePath;
    int proxyMode = 0;  // 0 none, 1 system, 2 custom
    QString proxyAddress;
    int proxyPort = 0;
    QString proxyUserName;
    QString proxyPassword;
};

Q_DECLARE_METATYPE(Settings)
