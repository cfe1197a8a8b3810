#pragma once
// Types that cross threads through queued signals.
#include <QMetaType>
#include <QVector>

#include "protocol.h"

Q_DECLARE_METATYPE(node_info)
Q_DECLARE_METATYPE(QVector<node_info>)

namespace cloudwend {
// Registers node_info, QVector<node_info> and Settings by name; safe to call repeatedly.
void registerMetaTypes();
}  // namespace cloudwend
