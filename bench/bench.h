#pragma once
// A tiny registry: every bench_*.cpp registers figures that main() runs in order.
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    std::function<void()> run;  // prints its own "name: value unit" line(s)
    bool onlyWhenNamed = false; // long figures: run only when the filter is exactly the name
};

enum class Runs { Always, OnlyWhenNamed };

std::vector<Figure>& registry();

struct Register {
    Register(std::string name, std::function<void()> run, Runs runs = Runs::Always)
    {
        registry().push_back({std::move(name), std::move(run), runs == Runs::OnlyWhenNamed});
    }
};

void report(const std::string& name, double value, const std::string& unit);

}  // namespace bench
