#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Spawn.h"

namespace orb {
namespace {

// A program's exit status comes back as it is; one that cannot start, or that a signal ends,
// gives -1. The arguments reach it without a shell between.
TEST(SpawnTest, RunProgramToEndGivesTheExitStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    ProgramLookup lookup;
    int status;
  };
  const Case cases[] = {
      {"exit 0", {"true"}, ProgramLookup::SearchPath, 0},
      {"exit 3", {"sh", "-c", "exit 3"}, ProgramLookup::SearchPath, 3},
      {"an argument with a ;", {"sh", "-c", "test \"$0\" = 'a; exit 7'", "a; exit 7"},
       ProgramLookup::SearchPath, 0},
      {"killed", {"sh", "-c", "kill -9 $$"}, ProgramLookup::SearchPath, -1},
      {"no such program", {"orb-no-such-program"}, ProgramLookup::SearchPath, -1},
      {"a bare name not looked up", {"true"}, ProgramLookup::AsGiven, -1},
      {"nothing to run", {}, ProgramLookup::SearchPath, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunProgramToEnd(c.arguments, c.lookup, ChildStreams::Discarded), c.status);
  }
}

}  // namespace
}  // namespace orb
