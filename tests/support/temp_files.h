#pragma once
// Small file helpers shared by tests that drive whole programs.
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// A new directory under /tmp whose name starts with `prefix`.
inline std::string tempDir(const std::string& prefix)
{
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    const char* d = mkdtemp(&tmpl[0]);
    return d ? std::string(d) : std::string("/tmp");
}

// The whole file as text; empty when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace testing_support
