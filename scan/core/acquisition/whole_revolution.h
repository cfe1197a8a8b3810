#pragma once
// Whether one revolution as the reception thread hands it over is one whole turn, judged by
// its own angles: it begins with a revolution start and holds no other, its raw angles rise
// through the turn, and they cover most of it without running into a second turn. A lost
// revolution start merges two turns (the angles wrap past 360 and rise again); a spurious
// start or a cut line leaves a fragment. The point count is no judge: the catalogue's sample
// rate is only what the model nominally streams, and a unit may stream another one.
//
// Points of a packet whose checksum failed carry no angle (the decoder gives them angle 0,
// correction 0); they count as received but are left out of the angle rules.
#include <string>

#include "protocol.h"

namespace cloudwend {

enum class RevolutionShape {
    Whole,
    Empty,
    NoStart,        // the first point is not from a revolution-start packet
    SeveralStarts,  // a revolution start inside it
    NotRising,      // the angles step backwards by more than jitter
    SeveralTurns,   // the angles run on past one turn: revolutions merged
    Fragment,       // the angles cover too little of a turn
};

struct RevolutionJudgement {
    RevolutionShape shape = RevolutionShape::Empty;
    int points = 0;          // points handed over
    int anglePoints = 0;     // points that carry an angle
    double spanDeg = 0;      // from the first angle to the last, unwrapped through 360
    double coverageDeg = 0;  // the span less the holes that no received point accounts for
    bool whole() const { return shape == RevolutionShape::Whole; }
};

// A whole turn covers at least this much: the last point of a turn lies one step before
// 360, and a lost packet or two of a dense stream still leaves a usable revolution.
constexpr double kWholeMinCoverageDeg = 342.0;
// ... and spans no more than one turn plus the packet that crosses zero.
constexpr double kWholeMaxSpanDeg = 380.0;
// A backward step up to this size is the head's angle jitter between packets.
constexpr double kAngleJitterDeg = 1.0;

RevolutionJudgement judgeRevolution(const node_info* nodes, int count);

// Why a revolution is not whole, in words ("its angles run through 2.0 turns (revolutions
// merged)"). With expectedPoints > 0 the count the catalogue's rate suggests follows as a
// hint.
std::string describeRevolution(const RevolutionJudgement& j, double expectedPoints = 0);

}  // namespace cloudwend
