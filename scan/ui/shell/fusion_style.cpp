/*
 * Creates the style on first use; the QPointer turns null if the application deletes it, so a
 * later call builds another.
 */
#include "shell/fusion_style.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

QStyle* sharedFusionStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style) style->setParent(QCoreApplication::instance());
    }
    return style;
}
