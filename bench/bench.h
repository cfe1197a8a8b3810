#pragma once
// A tiny registry: every bench_*.cpp registers figures that main() runs in order.
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    std::function<void()> run;  // prints its own "name: value unit" line(s)
};

std::vector<Figure>& registry();

struct Register {
    Register(std::string name, std::function<void()> run)
    {
        registry().push_back({std::move(name), std::move(run)});
    }
};

void report(const std::string& name, double value, const std::string& unit);

}  // namespace bench
