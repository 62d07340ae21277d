#pragma once

#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// How the program named by the first argument is found.
enum class ProgramLookup : u8 {
  AsGiven,     // a path, used as it is
  SearchPath,  // a bare name, looked up in PATH
};

// What the child's standard input, output and error are.
enum class ChildStreams : u8 {
  Inherited,  // ours
  Discarded,  // /dev/null
};

// What happens to the child once it has started.
enum class ChildWait : u8 {
  UntilEnd,  // the caller waits for it to end
  Detached,  // its end is collected off the caller's thread, so no zombie is left behind
};

// Starts a program with exactly these arguments (arguments[0] names it): no shell, so no text of
// them is ever taken for a command. The child gets no descriptor of ours beyond 0-2, an empty
// signal mask and default signal actions. False when it could not be started.
[[nodiscard]] bool SpawnProgram(const std::vector<std::string>& arguments, ProgramLookup lookup,
                                ChildStreams streams, ChildWait wait);

// Starts a program as SpawnProgram does and waits for its end: its exit status, or -1 when it
// could not be started or did not exit by itself (a signal ended it).
int RunProgramToEnd(const std::vector<std::string>& arguments, ProgramLookup lookup,
                    ChildStreams streams);

}  // namespace orb
