#include "acquisition/stream_diagnosis.h"

#include <QCoreApplication>

namespace cloudwend {

namespace {
// Less than this in the quiet time is a line that is merely slow or idle, not garbage.
constexpr uint64_t kMinUndecodedBytes = 256;
// A sample layout mix-up still finds the packet headers (the sync bytes and angle bits are
// the same); a wrong baud rate turns the line into noise with hardly a header in it.
constexpr uint64_t kMinRecognisedPackets = 3;
}  // namespace

lumirak::StreamCounters countersSince(const lumirak::StreamCounters& before, const lumirak::StreamCounters& now)
{
    auto growth = [](uint64_t a, uint64_t b) { return b >= a ? b - a : 0; };
    lumirak::StreamCounters d;
    d.bytes = growth(before.bytes, now.bytes);
    d.packets = growth(before.packets, now.packets);
    d.checksumFailures = growth(before.checksumFailures, now.checksumFailures);
    d.points = growth(before.points, now.points);
    return d;
}

StreamProblem diagnoseStream(const lumirak::StreamCounters& delta, int64_t elapsedMs)
{
    if (elapsedMs < kUndecodedStreamMs || delta.points > 0 || delta.bytes < kMinUndecodedBytes)
        return StreamProblem::None;
    if (delta.packets >= kMinRecognisedPackets && delta.checksumFailures == delta.packets)
        return StreamProblem::SampleLayout;
    return StreamProblem::BaudRate;
}

QString streamProblemText(StreamProblem problem, bool intensity, int baud)
{
    switch (problem) {
    case StreamProblem::SampleLayout:
        return intensity ? QCoreApplication::translate(
                               "StreamDiagnosis",
                               "收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送不带信号强度的采样, "
                               "而所选型号带信号强度; 请选择不带信号强度的型号条目。")
                         : QCoreApplication::translate(
                               "StreamDiagnosis",
                               "收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送带信号强度的采样, "
                               "而所选型号不带信号强度; 请选择带信号强度的型号条目。");
    case StreamProblem::BaudRate:
        return QCoreApplication::translate("StreamDiagnosis",
                                           "收到雷达数据, 但识别不出数据包。可能原因: 波特率 %1 不对; 请使用雷达的波特率。")
            .arg(baud);
    case StreamProblem::None:
        break;
    }
    return QString();
}

void StreamWatch::restart(const lumirak::StreamCounters& now, int64_t nowMs)
{
    since_ = now;
    sinceMs_ = nowMs;
    reported_ = false;
}

StreamProblem StreamWatch::check(const lumirak::StreamCounters& now, int64_t nowMs)
{
    const lumirak::StreamCounters delta = countersSince(since_, now);
    if (delta.points > 0) {
        // Points decode: the quiet time starts again from here.
        since_ = now;
        sinceMs_ = nowMs;
        return StreamProblem::None;
    }
    if (reported_) return StreamProblem::None;
    const StreamProblem p = diagnoseStream(delta, nowMs - sinceMs_);
    if (p != StreamProblem::None) reported_ = true;
    return p;
}

}  // namespace cloudwend
