/*
 * Turns the command line into a LaunchOptions value in one pass from left to right. Plain switches
 * are matched whole and set a flag; the options with a value are first split into key and value,
 * whichever way they were written. Parsing stops at the first malformed option, so the caller has
 * to look at error before using the rest.
 */
#include "startup/launch_options.h"

namespace cloudwend {

LaunchOptions parseLaunchOptions(const QStringList& args)
{
    LaunchOptions out;
    // Starts at 1 because args[0] is the program. An option given twice keeps its last value.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out.help = true;
            continue;
        }
        if (a == QLatin1String("--version")) {
            out.version = true;
            continue;
        }
        if (a == QLatin1String("--connect")) {
            out.connect = true;
            continue;
        }
        if (a == QLatin1String("--intensity")) {
            out.intensity = true;
            continue;
        }
        QString key = a, value;
        bool inlineValue = false;
        const int eq = a.indexOf(QLatin1Char('='));
        // Splits at the first '=' only, so "--model=A=B" gives the key "--model" and the value
        // "A=B".
        if (a.startsWith(QLatin1String("--")) && eq > 0) {
            key = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        // Skips foreign arguments before any value is fetched: "--v=2" has the key "--v" and is
        // dropped without an error or taking the next argument.
        if (key != QLatin1String("--port") && key != QLatin1String("--model") && key != QLatin1String("--baud"))
            continue;
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                out.error = QStringLiteral("%1 needs a value").arg(key);
                return out;
            }
            // Steps i over the value so that the loop does not read it again as an option.
            value = args[++i];
        }
        if (key == QLatin1String("--port")) {
            out.port = value;
        } else if (key == QLatin1String("--model")) {
            out.model = value;
        } else {
            bool ok = false;
            out.baud = value.toInt(&ok);
            if (!ok || out.baud <= 0) {
                out.error = QStringLiteral("--baud needs a positive number, got \"%1\"").arg(value);
                // A value such as -5 converts well but is refused; baud goes back to 0, which
                // means not given.
                out.baud = 0;
                return out;
            }
        }
    }
    return out;
}

QString launchUsage()
{
    return QStringLiteral(
        "Usage: cloudwend [--port PATH_OR_ADDRESS] [--model NAME] [--baud N] [--intensity] [--connect]\n"
        "  --port   serial device (/dev/ttyUSB0, a virtual lidar's link) or IPv4 address[:port]\n"
        "  --model  model as listed in the start-up dialog (K7, N7Max, ...) or a user entry K7(230400)\n"
        "  --baud   baud rate other than the model's default\n"
        "  --intensity  the lidar sends samples with intensity (a user entry NAME(BAUD-Quality))\n"
        "  --connect  press OK in the start-up dialog and connect in the main window without asking\n"
        "  --version  print the program's name and version\n"
        "The start-up dialog opens with these choices filled in; press OK to connect.\n");
}

}  // namespace cloudwend
