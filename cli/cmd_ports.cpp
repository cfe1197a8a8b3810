/*
 * Takes one snapshot of the serial ports Qt knows and prints it as aligned text rows or, with
 * --json, as an array put together piece by piece on stdout; finding no port still ends with
 * kExitOk.
 */
#include <QSerialPortInfo>
#include <cstdio>

#include "cli_args.h"
#include "commands.h"

namespace cli {

int cmdPorts(const std::vector<std::string>& argv)
{
    Args args;
    std::string error;
    if (!parseArgs(argv, {}, {"help", "json"}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (args.has("help")) {
        std::printf("Usage: cloudwend-cli ports [--json]\nLists the serial ports present, with USB vendor and product ids.\n");
        return kExitOk;
    }
    const auto ports = QSerialPortInfo::availablePorts();
    if (args.has("json")) std::printf("[");
    bool first = true;
    for (const auto& p : ports) {
        // An id becomes four lower-case hex digits, so 0x403 prints as "0403". A port without one
        // gives an empty string, which also drops the colon in the text row.
        const QString vid = p.hasVendorIdentifier() ? QString::asprintf("%04x", p.vendorIdentifier()) : QString();
        const QString pid = p.hasProductIdentifier() ? QString::asprintf("%04x", p.productIdentifier()) : QString();
        if (args.has("json")) {
            // The separator comes before an object, not after it, so no comma trails the last one.
            // A double quote in the description would end the JSON string early, hence the swap.
            std::printf("%s\n  {\"port\": \"%s\", \"vendor_id\": \"%s\", \"product_id\": \"%s\", \"description\": \"%s\"}",
                        first ? "" : ",", qPrintable(p.systemLocation()), qPrintable(vid), qPrintable(pid),
                        qPrintable(QString(p.description()).replace('"', '\'')));
        } else {
            std::printf("%-24s %s%s%s  %s\n", qPrintable(p.systemLocation()), qPrintable(vid), vid.isEmpty() ? "" : ":",
                        qPrintable(pid), qPrintable(p.description()));
        }
        first = false;
    }
    if (args.has("json")) std::printf("%s]\n", first ? "" : "\n");
    else if (ports.isEmpty()) std::fprintf(stderr, "no serial ports found\n");
    return kExitOk;
}

}  // namespace cli
