#pragma once

#include <functional>
#include <string_view>

namespace orb {

// What went wrong where the player's game only shows its own stock message (or nothing): a file
// that does not load and why, in English, one line each. The game's behaviour never depends on it.
// Written to standard error as "orb: TEXT"; callable from any thread.
void ReportProblem(std::string_view text);

// Where reports go instead of standard error (tests); an empty function restores standard error.
using ProblemSink = std::function<void(std::string_view text)>;
void SetProblemSink(ProblemSink sink);

}  // namespace orb
