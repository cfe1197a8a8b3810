#pragma once
// How long a user waits for the first picture: from OK in the start-up dialog (or the
// --connect start) to the first revolution drawn. The time goes to the log once per start,
// as "first revolution drawn N ms after OK"; the benchmark reads it from there.
namespace cloudwend {

// OK was pressed: the wait starts (a later press starts it again).
void markConnectRequested();
// A revolution was drawn: the first one after markConnectRequested() is logged.
void noteRevolutionDrawn();

}  // namespace cloudwend
