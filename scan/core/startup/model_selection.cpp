/*
 * Works out the connection values from the raw texts of the start-up dialog. The port text decides
 * between serial and network, and the model choice supplies the baud rate and the intensity flag,
 * either from the built-in list or from the text of a user entry. Nothing is stored here: each
 * answer is computed afresh from its arguments and the catalogue.
 */
#include "startup/model_selection.h"

#include <QRegularExpression>

namespace cloudwend {
namespace selection {

const std::vector<DialogModel>& builtinModels() { return lumirak::models::startupModels(); }

QStringList builtinModelNames()
{
    QStringList names;
    for (const DialogModel& m : builtinModels()) names << QString::fromLatin1(m.name);
    return names;
}

bool isSingleChannel(const QString& modelText) { return lumirak::models::singleChannel(modelText.toStdString()); }

bool isFamilyModel(const QString& modelText) { return lumirak::models::hasBase(modelText.toStdString()); }

// Dots match any character and the match is not anchored: this is how the dialog has
// always told addresses from port names, and saved settings depend on it.
static const QRegularExpression& addressPattern()
{
    // Function-local static: the expression is built on first use and shared by later calls.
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
    // An index of -1 or one past the list, as user entries have, gets the fallback rate.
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

// The result is read back by baudFor() and hasIntensity(), so a translated format must keep the
// '(' before the baud rate and the '-' before the quality word.
QString userEntryText(const QString& format, const QString& qualityFormat, const QString& name, int baud,
                      bool intensity, const QString& qualityWord)
{
    // Multi-argument arg(): a '%' in the name is not taken for a placeholder.
    if (!intensity) return format.arg(name, QString::number(baud));
    return qualityFormat.arg(name, QString::number(baud), qualityWord);
}

}  // namespace selection
}  // namespace cloudwend
