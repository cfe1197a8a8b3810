#pragma once
// Why a stream that keeps arriving shows nothing: bytes come in, yet no point decodes for a
// couple of seconds. Pure functions over the driver's stream counters, so the viewer and the
// command-line tool name the same likely cause.
#include <QString>
#include <cstdint>

#include "packet_decoder.h"

namespace cloudwend {

enum class StreamProblem {
    None,        // points decode, nothing arrives at all, or it is too early to tell
    SampleLayout,// packets are recognised but all fail their checksum: the other sample
                 // layout (with / without the intensity byte) than the one selected
    BaudRate,    // bytes arrive but hardly a packet header among them: the wrong baud rate
};

// Quiet time without a decoded point before a cause is named.
constexpr int64_t kUndecodedStreamMs = 2000;

// `delta`: the counters' growth since the watch began, `elapsedMs` ago.
StreamProblem diagnoseStream(const lumirak::StreamCounters& delta, int64_t elapsedMs);

// The counters' growth between two snapshots.
lumirak::StreamCounters countersSince(const lumirak::StreamCounters& before, const lumirak::StreamCounters& now);

// The message for a problem (empty for None), in the interface language. `intensity` is
// the layout the host decodes with, `baud` the line's rate.
QString streamProblemText(StreamProblem problem, bool intensity, int baud);

// Watches one scanning session: feed it the counters whenever convenient; it names a
// problem once (later calls return None until restart()).
class StreamWatch {
public:
    void restart(const lumirak::StreamCounters& now, int64_t nowMs);
    // A problem the first time one is seen since restart(), else None. Decoded points
    // restart the quiet time.
    StreamProblem check(const lumirak::StreamCounters& now, int64_t nowMs);

private:
    lumirak::StreamCounters since_;
    int64_t sinceMs_ = 0;
    bool reported_ = false;
};

}  // namespace cloudwend
