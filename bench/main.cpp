#include "bench.h"
#include "driver_log.h"

#include <cstdio>
#include <cstring>

namespace bench {

std::vector<Figure>& registry()
{
    static std::vector<Figure> figures;
    return figures;
}

void report(const std::string& name, double value, const std::string& unit)
{
    std::printf("%s: %.6g %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

}  // namespace bench

// Usage: cloudwend-bench [filter]   runs the figures whose name contains filter; long
// figures (minutes) run only when filter is exactly their name.
int main(int argc, char** argv)
{
    // The driver's diagnostics would mix with the figures on stdout.
    lumirak::setLogSink([](lumirak::LogLevel, const std::string&) {});
    const char* filter = argc > 1 ? argv[1] : "";
    for (auto& f : bench::registry()) {
        const bool wanted = f.onlyWhenNamed ? f.name == filter : std::strstr(f.name.c_str(), filter) != nullptr;
        if (wanted) f.run();
    }
    return 0;
}
