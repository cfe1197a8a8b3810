// libFuzzer target: the MCAP reader over arbitrary file contents. Whatever it accepts must
// hold together (counts, times, indexes), and what it read, written again by our writer,
// must read back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stream/mcap_reader.h"
#include "stream/mcap_writer.h"

using namespace cloudwend::mcap;

namespace {
void check(bool ok)
{
    // A trap instead of assert, so a failed check still stops the run in builds with NDEBUG.
    if (!ok) __builtin_trap();
}

// The seek to the end only finds the size; pread then reads from offset 0 whatever the file
// position is. An empty file, a failed seek and a short read all give an empty vector.
std::vector<uint8_t> slurpFd(int fd)
{
    std::vector<uint8_t> out;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return out;
    out.resize(static_cast<size_t>(size));
    if (pread(fd, out.data(), out.size(), 0) != size) out.clear();
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadFile f;
    std::string error;
    if (!readMcap(data, size, &f, &error)) {
        check(!error.empty());
        return 0;
    }
    // The rewrite below looks these ids up in channelIds, where operator[] would turn an unknown
    // one into a silent 0.
    for (const ReadMessage& m : f.messages) check(f.channels.count(m.channelId) == 1);
    if (f.complete && f.hasSummary && f.statistics.messageCount != 0) check(f.statistics.messageCount == f.messages.size());

    // Written again: schemas and channels get fresh ids in order; messages keep their data.
    static const int fd = memfd_create("mcap", 0);
    // One memory file is made on the first run and shared by the later ones; the /proc path lets
    // the writer open it by name.
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Writer w;
    if (!w.open(path, Compression::Lz4, "", 512)) return 0;
    std::map<uint16_t, uint16_t> schemaIds, channelIds;
    for (const auto& kv : f.schemas) schemaIds[kv.first] = w.addSchema(kv.second.name, kv.second.encoding, kv.second.data);
    // Schema id 0 stays 0. A channel naming a schema that was not read also gets 0, because
    // operator[] adds a zero entry for it.
    for (const auto& kv : f.channels)
        channelIds[kv.first] = w.addChannel(kv.second.schemaId ? schemaIds[kv.second.schemaId] : 0, kv.second.topic,
                                            kv.second.messageEncoding, kv.second.metadata);
    for (const ReadMessage& m : f.messages) check(w.write(channelIds[m.channelId], m.logTime, m.publishTime, m.data.data(), m.data.size()));
    // Close comes before the read-back, which expects a complete file with its summary.
    check(w.close());
    const std::vector<uint8_t> again = slurpFd(fd);
    ReadFile g;
    check(readMcap(again.data(), again.size(), &g, &error));
    check(g.complete && g.hasSummary);
    check(g.messages.size() == f.messages.size());
    for (size_t i = 0; i < f.messages.size(); ++i) {
        check(g.messages[i].data == f.messages[i].data);
        check(g.messages[i].logTime == f.messages[i].logTime);
        check(g.messages[i].channelId == channelIds[f.messages[i].channelId]);
    }
    check(g.statistics.messageCount == f.messages.size());
    return 0;
}
