#pragma once
// The viewer's own command-line options. They pre-fill the start-up dialog, so a script can
// start the viewer against a known device (the virtual lidar, a bench lidar):
//   --port PATH_OR_ADDRESS   serial device path or IPv4 address[:port]
//   --model NAME             a model of the dialog's list, or a user entry "NAME(BAUD)"
//   --baud N                 a baud rate other than the model's default (becomes a user entry)
//   --intensity              the lidar sends samples with intensity although the model's
//                            entry has none (becomes a user entry "NAME(BAUD-Quality)")
//   --connect                press OK in the start-up dialog once it is shown, then connect
//                            in the main window (an unattended start, e.g. for measurements)
//   --help                   print the usage
//   --version                print "Cloudwend X.Y" (the update tool asks the installed viewer)
// Each takes "--opt value" or "--opt=value". Other arguments (the logging library's own
// switches such as --v=2) are left alone.
#include <QString>
#include <QStringList>

namespace cloudwend {

struct LaunchOptions {
    QString port;
    QString model;
    int baud = 0;     // 0: not given
    bool intensity = false;
    bool connect = false;
    bool help = false;
    bool version = false;
    QString error;    // set when an option is malformed (missing value, baud not a number)
};

LaunchOptions parseLaunchOptions(const QStringList& arguments);  // arguments[0] is the program
QString launchUsage();

}  // namespace cloudwend
