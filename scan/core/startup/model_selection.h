#pragma once
// The start-up dialog's own model list and the rules that turn the dialog's port text and
// model choice into what the driver's connect needs: the port name, the baud rate (or the
// TCP port of a network lidar) and whether samples carry intensity.
//
// The dialog's selection list and the name rules behind it live beside the device
// catalogue in lidar_models.h.
#include <QString>
#include <QStringList>
#include <vector>

#include "lidar_models.h"

namespace cloudwend {
namespace selection {

// Name, default baud rate and intensity of each entry (lumirak::models::startupModels).
using DialogModel = lumirak::models::StartupModel;

// The 33 selectable built-in models, in combo-box order.
const std::vector<DialogModel>& builtinModels();
QStringList builtinModelNames();

// Baud rate and intensity for an index past the built-in list (user entries, no selection).
constexpr int kFallbackBaud = 115200;
// TCP port of a network lidar when the address carries none.
constexpr int kDefaultNetworkPort = 8000;

// Lidars that stream from power-up and answer no commands.
bool isSingleChannel(const QString& modelText);
// Models whose scan frequency, power-off protection and motor direction are read after
// connecting: every name containing "K", "W" or "H7" (and so also "K8", "K30").
bool isFamilyModel(const QString& modelText);

// True when the text contains, anywhere, four groups of 1-3 digits separated by any
// character (so "COM1234567" counts, as does "192.168.0.7:8089").
bool isNetworkAddress(const QString& portText);
// The port text; for "address:port" only the part before the first ':'.
QString portName(const QString& portText);

// What the dialog knows about the current choice.
struct Choice {
    QString portText;   // the port box text
    int modelIndex = -1;  // combo-box index; user entries follow the built-in names
    QString modelText;  // combo-box text
    bool isUserEntry = false;
};

// Baud rate, or TCP port for a network address; first rule that applies:
// address with ":" -> the number after the first ':'; user entry "name(baud[-Quality])"
// with exactly one '(' -> baud (0 when not a number); address -> 8000; else the default
// baud of the index (115200 past the list).
int baudFor(const Choice& choice);
// User entries: whether the text contains '-'; built-ins: the list's flag; else false.
bool hasIntensity(const Choice& choice);

// Text of a user entry: "%1(%2)" or "%1(%2-%3)" with the word for intensity. The dialog
// passes its translated format strings so the catalogue decides the wording.
QString userEntryText(const QString& format, const QString& qualityFormat, const QString& name, int baud,
                      bool intensity, const QString& qualityWord);

}  // namespace selection
}  // namespace cloudwend
