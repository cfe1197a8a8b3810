#pragma once
// The command-line tool's side of a service port, and its one answer policy for every
// question any command asks:
//   --yes           every question is answered Yes (the question is printed with the answer);
//   a terminal      standard input is a terminal: the question is asked there ([y/N]);
//   neither         the question is printed and answered No, and the command exits 1
//                   without doing the step (unanswered() tells it so).
// Questions, log lines and messages go to stderr; results stay on stdout.
#include <QString>
#include <string>
#include <vector>

namespace cli {

enum class AnswerPolicy { Yes, AskTerminal, Refuse };

// The policy of this run: Yes with --yes, else AskTerminal when standard input is a
// terminal, else Refuse.
AnswerPolicy answerPolicy(bool yesGiven);

// The help line of --yes, the same for every command that asks.
extern const char* const kYesOptionHelp;

class TerminalAnswers {
public:
    explicit TerminalAnswers(bool yesGiven) : policy_(answerPolicy(yesGiven)) {}
    bool ask(const QString& question);
    // A question came with neither --yes nor a terminal: it was answered No.
    bool unanswered() const { return unanswered_; }
    // A choice among several: the index, or -1. Only a person at a terminal chooses; --yes
    // does not (the candidates are printed and the choice is left open).
    int choose(const QString& question, const std::vector<QString>& candidates);

private:
    AnswerPolicy policy_;
    bool unanswered_ = false;
};

// A line on stderr, after the progress line in place (if any) is ended.
void printLine(const QString& line);

// What a command does when a question stayed unanswered: says how to answer it and
// returns the exit code (1, the step was not done).
int exitUnanswered();

// A service port on the terminal: log lines and messages on stderr, questions by the
// policy above. Commands override what they print differently (a prefix, their progress).
template <class Port>
class TerminalPort : public Port {
public:
    explicit TerminalPort(bool yesGiven) : answers_(yesGiven) {}
    void logLine(const QString& line) override { printLine(line); }
    void message(const QString& text) override { logLine(text); }
    bool ask(const QString& question) override { return answers_.ask(question); }

    bool unanswered() const { return answers_.unanswered(); }

protected:
    TerminalAnswers answers_;
};

}  // namespace cli
