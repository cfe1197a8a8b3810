#pragma once
// Runs a test under a locale with a decimal comma, as a process that Qt has set up from a
// German environment does, and puts the C locale back afterwards. scripts/setup-deps.sh
// generates the locale; a machine without it fails the test that asks for it (ok() false).
#include <clocale>
#include <cstring>

namespace testing_support {

constexpr const char* kGermanLocale = "de_DE.UTF-8";

class LocaleGuard {
public:
    explicit LocaleGuard(const char* name = kGermanLocale)
    {
        ok_ = std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;
    // True when the locale is in force and writes numbers with a comma.
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace testing_support
