#pragma once
// The hex trace of the reception thread: a file that another thread may open or close at
// any time. Each write takes the lock only for itself, never across a wait on the line.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace lumirak {

class TraceLog {
public:
    ~TraceLog() { close(); }
    bool active() const { return file_.load(std::memory_order_relaxed) != nullptr; }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        std::lock_guard<std::mutex> l(lock_);
        std::FILE* f = file_.load();
        if (!f) return;
        va_list args;
        va_start(args, fmt);
        std::vfprintf(f, fmt, args);
        va_end(args);
    }
    // Opens `primary` for writing, else `fallback`. 1 when the primary file is in use;
    // 0 otherwise, also when a file was open already.
    int open(const char* primary, const char* fallback)
    {
        std::lock_guard<std::mutex> l(lock_);
        if (file_.load()) return 0;
        std::FILE* f = primary ? std::fopen(primary, "w") : nullptr;
        if (f) {
            file_ = f;
            return 1;
        }
        if (fallback) file_ = std::fopen(fallback, "w");
        return 0;
    }
    void close()
    {
        std::lock_guard<std::mutex> l(lock_);
        if (std::FILE* f = file_.exchange(nullptr)) std::fclose(f);
    }

private:
    std::mutex lock_;
    std::atomic<std::FILE*> file_{nullptr};
};

}  // namespace lumirak
