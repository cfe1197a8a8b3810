#include "startup/model_selection.h"

#include <QRegularExpression>

namespace cloudwend {
namespace selection {

const std::vector<DialogModel>& builtinModels()
{
    // Index, name, default baud, intensity. Single-channel is decided by name below.
    static const std::vector<DialogModel> list = {
        {"H7", 115200, false},      {"H7Max", 230400, false},  {"N5", 115200, false},
        {"N7", 115200, false},      {"N7Max", 115200, true},   {"N7F", 153600, true},
        {"K5-NN-3", 230400, false}, {"W5-NN-3", 230400, false}, {"K7", 230400, false},
        {"K30", 256000, false},     {"K8", 512000, false},     {"Z7", 128000, false},
        {"Z7V", 214285, true},      {"VZ9", 115200, false},    {"JZ", 115200, true},
        {"VZ50", 115200, false},    {"VK40", 512000, false},   {"K7F", 512000, true},
        {"VN5", 115200, false},     {"N5-EN", 153600, true},   {"Z5", 115200, false},
        {"K30F", 512000, true},     {"K3", 230400, false},     {"N5(3U)", 115200, false},
        {"K5", 230400, true},       {"K5L", 230400, false},    {"K5D", 115200, false},
        {"K7D", 115200, false},     {"Z5V", 115200, false},    {"JQ", 153600, true},
        {"K7-UU", 230400, false},   {"VK36", 512000, false},   {"VK90", 512000, false},
    };
    return list;
}

QStringList builtinModelNames()
{
    QStringList names;
    for (const DialogModel& m : builtinModels()) names << QString::fromLatin1(m.name);
    return names;
}

static bool containsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (text.contains(QLatin1String(p), Qt::CaseSensitive)) return true;
    return false;
}

bool isSingleChannel(const QString& modelText)
{
    return containsAny(modelText, {"Z7V", "N5", "VZ", "JZ", "VN5", "Z5", "JQ"});
}

bool isFamilyModel(const QString& modelText)
{
    return containsAny(modelText, {"K", "W", "H7", "K8", "K30"});
}

// Dots match any character and the match is not anchored: this is how the dialog has
// always told addresses from port names, and saved settings depend on it.
static const QRegularExpression& addressPattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d{1,3}).(\\d{1,3}).(\\d{1,3}).(\\d{1,3})"));
    return re;
}

static const QRegularExpression& addressWithPortPattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d{1,3}).(\\d{1,3}).(\\d{1,3}).(\\d{1,3}):(\\d+)"));
    return re;
}

bool isNetworkAddress(const QString& portText)
{
    return addressPattern().match(portText).hasMatch() || addressWithPortPattern().match(portText).hasMatch();
}

QString portName(const QString& portText)
{
    if (addressWithPortPattern().match(portText).hasMatch()) return portText.section(QLatin1Char(':'), 0, 0);
    return portText;
}

static int defaultBaud(int index)
{
    const auto& list = builtinModels();
    if (index >= 0 && index < static_cast<int>(list.size())) return list[static_cast<size_t>(index)].defaultBaud;
    return kFallbackBaud;
}

int baudFor(const Choice& choice)
{
    const bool address = isNetworkAddress(choice.portText);
    if (address && choice.portText.contains(QLatin1Char(':')))
        return choice.portText.section(QLatin1Char(':'), 1, 1).toInt();
    if (choice.isUserEntry) {
        const QStringList parts = choice.modelText.split(QLatin1Char('('));
        if (parts.size() == 2) {
            QString rest = parts[1];
            rest.remove(QLatin1Char(')'));
            return rest.split(QLatin1Char('-')).first().toInt();  // 0 when not a number
        }
    }
    if (address) return kDefaultNetworkPort;
    return defaultBaud(choice.modelIndex);
}

bool hasIntensity(const Choice& choice)
{
    if (choice.isUserEntry) return choice.modelText.contains(QLatin1Char('-'));
    const auto& list = builtinModels();
    if (choice.modelIndex >= 0 && choice.modelIndex < static_cast<int>(list.size()))
        return list[static_cast<size_t>(choice.modelIndex)].intensity;
    return false;
}

QString userEntryText(const QString& format, const QString& qualityFormat, const QString& name, int baud,
                      bool intensity, const QString& qualityWord)
{
    // Multi-argument arg(): a '%' in the name is not taken for a placeholder.
    if (!intensity) return format.arg(name, QString::number(baud));
    return qualityFormat.arg(name, QString::number(baud), qualityWord);
}

}  // namespace selection
}  // namespace cloudwend
