#include "service/service_text.h"

#include <QCoreApplication>

namespace cloudwend {

namespace {
constexpr const char* kContext = "ServiceProcedure";

// The catalogue's text, or a null string when it has none (translate returns the source).
QString lookUp(const QString& source)
{
    const QByteArray key = source.toUtf8();
    const QString out = QCoreApplication::translate(kContext, key.constData());
    return out == source ? QString() : out;
}
}  // namespace

QString serviceText(const QString& text)
{
    if (text.isEmpty()) return text;
    const QString whole = lookUp(text);
    if (!whole.isNull()) return whole;
    // A fixed head, then a value: "head:value", "head: value", "head：value".
    int cut = -1;
    for (const QChar colon : {QChar(':'), QChar(0xFF1A)}) {
        const int at = text.indexOf(colon);
        if (at > 0 && (cut < 0 || at < cut)) cut = at;
    }
    if (cut > 0) {
        const QString head = lookUp(text.left(cut));
        if (!head.isNull()) return head + QLatin1Char(':') + text.mid(cut + 1);
    }
    // Surrounding blanks (the firmware's lines often carry them) do not count.
    const QString trimmed = text.trimmed();
    if (trimmed != text && !trimmed.isEmpty()) {
        const QString inner = serviceText(trimmed);
        if (inner != trimmed) return inner;
    }
    return text;
}

}  // namespace cloudwend
