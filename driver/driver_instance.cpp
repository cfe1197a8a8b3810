#include <mutex>

#include "lumirak_driver.h"

namespace lumirak {
namespace driver_instance {

namespace {
std::mutex g_lock;
LumirakDriver* g_driver = nullptr;
}  // namespace

LumirakDriver* create()
{
    std::lock_guard<std::mutex> l(g_lock);
    if (!g_driver) g_driver = new LumirakDriver();
    return g_driver;
}

void destroy()
{
    LumirakDriver* d;
    {
        std::lock_guard<std::mutex> l(g_lock);
        d = g_driver;
        g_driver = nullptr;
    }
    delete d;  // outside the lock: the destructor joins the reception thread
}

LumirakDriver* get()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_driver;
}

}  // namespace driver_instance
}  // namespace lumirak
