/*
 * Puts the procedures' questions to the user, or settles them without one. answerPolicy() decides
 * once between answering yes, asking and refusing, and ask() and choose() follow that policy.
 * Prompts go to stderr, which leaves stdout to a command's results, and each first ends a running
 * progress line.
 */
#include "terminal_port.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli_args.h"

namespace cli {

const char* const kYesOptionHelp =
    "  --yes          answer Yes to every question (otherwise asked on the terminal; without\n"
    "                 a terminal the command stops at the question with exit 1)\n";

AnswerPolicy answerPolicy(bool yesGiven)
{
    if (yesGiven) return AnswerPolicy::Yes;
    // Standard input is what counts, since answers are read from it; redirected output does not
    // prevent asking.
    return isatty(STDIN_FILENO) ? AnswerPolicy::AskTerminal : AnswerPolicy::Refuse;
}

bool TerminalAnswers::ask(const QString& question)
{
    endProgress();
    switch (policy_) {
    case AnswerPolicy::Yes:
        std::fprintf(stderr, "%s yes (--yes)\n", qPrintable(question));
        return true;
    case AnswerPolicy::Refuse:
        std::fprintf(stderr, "%s no (no terminal; use --yes)\n", qPrintable(question));
        // Remembers that this no came from a missing terminal and not from the user.
        unanswered_ = true;
        return false;
    case AnswerPolicy::AskTerminal:
        break;
    }
    std::fprintf(stderr, "%s [y/N] ", qPrintable(question));
    std::fflush(stderr);
    std::string answer;
    // End of input counts as no. Otherwise the first character decides: "yes" and "Y" agree, an
    // empty line or " y" does not.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Returns the zero-based index, or -1 for no choice. --yes never picks a candidate.
int TerminalAnswers::choose(const QString& question, const std::vector<QString>& candidates)
{
    endProgress();
    std::fprintf(stderr, "%s\n", qPrintable(question));
    for (size_t i = 0; i < candidates.size(); ++i) std::fprintf(stderr, "  %zu) %s\n", i + 1, qPrintable(candidates[i]));
    if (policy_ != AnswerPolicy::AskTerminal) {
        std::fprintf(stderr, "not chosen (%s)\n", policy_ == AnswerPolicy::Yes ? "--yes does not choose a unit" : "no terminal");
        return -1;
    }
    std::fprintf(stderr, "number (empty: none) ");
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return -1;
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    // The whole answer must be a number in range: with three candidates "2" gives 1, while "2x",
    // "0" and "4" give -1. Empty input needs its own test, as strtol stops at the terminator there
    // too.
    if (answer.empty() || !end || *end != '\0' || n < 1 || n > static_cast<long>(candidates.size())) return -1;
    return static_cast<int>(n - 1);
}

void printLine(const QString& line)
{
    endProgress();
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

int exitUnanswered()
{
    printError("a question needs an answer: run again with --yes, or with a terminal on standard input");
    return kExitDevice;
}

}  // namespace cli
