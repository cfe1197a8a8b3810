#include <memory>
#include <mutex>

#include "lumirak_driver.h"

namespace lumirak {
namespace driver_instance {

namespace {
std::mutex g_lock;
std::shared_ptr<LumirakDriver> g_driver;
}  // namespace

LumirakDriver* create()
{
    std::lock_guard<std::mutex> l(g_lock);
    if (!g_driver) g_driver = std::make_shared<LumirakDriver>();
    return g_driver.get();
}

void destroy()
{
    std::shared_ptr<LumirakDriver> d;
    {
        std::lock_guard<std::mutex> l(g_lock);
        d = std::move(g_driver);
    }
    // Outside the lock: the destructor joins the reception thread. A holder from acquire()
    // defers the destruction until it lets go.
    d.reset();
}

LumirakDriver* get()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_driver.get();
}

std::shared_ptr<LumirakDriver> acquire()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_driver;
}

}  // namespace driver_instance
}  // namespace lumirak
