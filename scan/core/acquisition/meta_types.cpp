/*
 * Lets queued signals copy scan points and settings between threads.
 */
#include "acquisition/meta_types.h"

#include "acquisition/settings.h"

namespace cloudwend {

void registerMetaTypes()
{
    qRegisterMetaType<node_info>("node_info");
    // Must match the spelling in sendingScanInfo's signature.
    qRegisterMetaType<QVector<node_info>>("QVector<node_info>");
    qRegisterMetaType<Settings>("Settings");
}

}  // namespace cloudwend
