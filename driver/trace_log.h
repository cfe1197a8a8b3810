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
    // Which file a trace writes to.
    static constexpr int kPrimary = 1, kFallback = 0, kNone = -1;
    // Opens `primary` for writing, else `fallback`: kPrimary or kFallback for the file in use
    // (also the one already open), kNone when neither could be opened.
    int open(const char* primary, const char* fallback)
    {
        std::lock_guard<std::mutex> l(lock_);
        if (file_.load()) return inUse_;
        std::FILE* f = primary ? std::fopen(primary, "w") : nullptr;
        if (f) {
            file_ = f;
            return inUse_ = kPrimary;
        }
        f = fallback ? std::fopen(fallback, "w") : nullptr;
        if (f) {
            file_ = f;
            return inUse_ = kFallback;
        }
        return kNone;
    }
    void close()
    {
        std::lock_guard<std::mutex> l(lock_);
        if (std::FILE* f = file_.exchange(nullptr)) std::fclose(f);
    }

private:
    std::mutex lock_;
    std::atomic<std::FILE*> file_{nullptr};
    int inUse_ = kNone;
};

}  // namespace lumirak
