#pragma once
// What the online firmware flow needs from a downloader: save a URL to a local file, or
// hand over a text, and report progress, the finished file or an error. The application's
// downloader implements this; tests give a scripted one.
#include <cstdint>
#include <functional>
#include <string>

namespace firmware {

class PackageDownloader {
public:
    struct Listener {
        // remote URL, and the local file (file mode) or the received text (text mode)
        std::function<void(const std::string& remote, const std::string& localOrText)> finished;
        std::function<void(int64_t current, int64_t total)> progress;
        std::function<void(const std::string& message)> error;
    };
    virtual ~PackageDownloader() = default;
    virtual void requestText(const std::string& url, const Listener& listener) = 0;
    virtual void requestFile(const std::string& url, const std::string& localPath, const Listener& listener) = 0;
};

}  // namespace firmware
