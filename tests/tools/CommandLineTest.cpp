/*
 * Runs a made-up command's tables through the argument parser and the usage writer, and compares
 * results, exit codes and printed text with what is expected. Parse is the way in for most tests:
 * it captures both output streams around one parser call and returns everything in an Outcome. The
 * last test turns to the real command table and calls each handler with one help request and one
 * unknown option. The only state the tests share is the constant demo command.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Commands.h"

namespace orb::tool {
namespace {

// The rows differ in shape: a null long name leaves only the letter, a 0 letter leaves only the
// long name, and a null third field makes a flag that takes no value. An option without a long
// name is looked up by its letter, as in Values("I").
constexpr OptionSpec kOptions[] = {
    {"output", 'o', "FILE", "where to write\nsecond line"},
    {nullptr, 'I', "DIR", "a folder"},
    {"key", 0, "NAME", "a name"},
    {"tree", 0, nullptr, "tree layout", "scramble"},
    {"list", 0, nullptr, "list layout"},
    {"quiet", 'q', nullptr, "say less"},
};
// The first operand accepts only the words between the bars, so "build" is an unknown action; the
// second takes free text.
constexpr OperandSpec kOperands[] = {{"action", "make|show"}, {"input file"}};
// In the synopsis an indented line continues the form above it, while an unindented one starts a
// new form with its own "orbtool demo".
constexpr CommandSyntax kSyntax = {"make IN [-o FILE]\n    [-q]\nshow IN", "Does things.\n",
                                   kOptions, kOperands, "Notes.\n"};

// The static is built on the first call, so the reference stays valid for every test. Its handler
// is null: this command may be parsed but not run.
const Command& TestCommand() {
  static const Command command = {"demo", "a test", &kSyntax, nullptr, UsageText("demo", kSyntax)};
  return command;
}

struct Outcome {
  std::optional<ParsedArguments> parsed;
  int exit = -1;
  std::string out;
  std::string err;
};

// Both captures are ended before returning, because GoogleTest allows only one open capture per
// stream.
Outcome Parse(const std::vector<std::string>& args) {
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  outcome.parsed = ParseArguments(TestCommand(), args, outcome.exit);
  outcome.out = ::testing::internal::GetCapturedStdout();
  outcome.err = ::testing::internal::GetCapturedStderr();
  return outcome;
}

TEST(CommandLine, ReadsEveryFormOfOptionAndOperand) {
  struct Case {
    std::vector<std::string> args;
    std::string output;  // the value of -o
    std::vector<std::string> operands;
  } cases[] = {
      {{"make", "in", "-o", "out"}, "out", {"make", "in"}},
      {{"-oout", "make", "in"}, "out", {"make", "in"}},
      {{"make", "--output", "out", "in"}, "out", {"make", "in"}},
      {{"make", "--output=out", "in"}, "out", {"make", "in"}},
      {{"make", "-o", "-q", "in"}, "-q", {"make", "in"}},  // a value may start with '-'
      {{"make", "-o", "first", "-o", "last", "in"}, "last", {"make", "in"}},
      {{"make", "--", "-o"}, "", {"make", "-o"}},  // "--" ends the options
      {{"show", "-"}, "", {"show", "-"}},          // "-" is an operand
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = Parse(c.args);
    // The assertion has to stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(o.parsed) << o.err;
    EXPECT_EQ(o.exit, kExitOk);
    EXPECT_EQ(o.parsed->Value("output"), c.output);
    EXPECT_EQ(o.parsed->Operands(), c.operands);
    EXPECT_EQ(o.err, "");
  }

  // Repeated options keep their order, whether the value is attached or separate, so the two -I
  // folders come back as a, then b.
  Outcome o = Parse({"-I", "a", "make", "-Ib", "--scramble", "x", "--list", "-q", "--tree"});
  ASSERT_TRUE(o.parsed) << o.err;
  EXPECT_EQ(o.parsed->Values("I"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(o.parsed->Has("quiet"));
  EXPECT_FALSE(o.parsed->Has("key"));
  // An absent option reads as an empty string; Has is what tells whether it was given.
  EXPECT_EQ(o.parsed->Value("key"), "");
  EXPECT_EQ(o.parsed->LastOf({"tree", "list"}), "tree");  // the alias counts as --tree
  Outcome neither = Parse({"show", "x"});
  ASSERT_TRUE(neither.parsed);
  EXPECT_EQ(neither.parsed->LastOf({"tree", "list"}), "");
}

TEST(CommandLine, MistakesAreUsageErrorsNamingWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"make", "in", "--bogus"}, "unknown option --bogus"},
      {{"make", "in", "-x"}, "unknown option -x"},
      {{"make", "in", "-qo"}, "unknown option -qo"},  // flags are not bundled
      {{"make", "in", "-o"}, "-o needs a value: FILE"},
      {{"make", "in", "--key="}, "--key needs a value: NAME"},
      {{"make", "in", "--quiet=yes"}, "--quiet takes no value"},
      {{}, "no action given"},
      {{"make"}, "no input file given"},
      {{"build", "in"}, "unknown action build"},
      {{"make", "a", "b"}, "one input file at a time; b is one too many"},
      {{"make", ""}, "an argument is empty"},
      // The first mistake is the one reported.
      {{"--bogus", "-o"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = Parse(c.args);
    EXPECT_FALSE(o.parsed);
    EXPECT_EQ(o.exit, kExitUsage);
    EXPECT_EQ(o.out, "");
    // The whole text is compared, so a second complaint after the first would fail the case.
    EXPECT_EQ(o.err, std::string("orbtool demo: ") + c.message +
                         "\nrun 'orbtool demo --help' for more\n");
  }
}

// Help yields no parsed arguments and yet kExitOk, so a caller has to take the exit code from the
// parser instead of treating an empty result as an error.
TEST(CommandLine, HelpWinsWhereverItStandsBeforeTheEndOfOptions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"make", "-h"}, {"--bogus", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = Parse(args);
    EXPECT_FALSE(o.parsed);
    EXPECT_EQ(o.exit, kExitOk);
    EXPECT_EQ(o.out, TestCommand().usage);
    EXPECT_EQ(o.err, "");
  }
  Outcome o = Parse({"show", "--", "--help"});  // a file called --help
  ASSERT_TRUE(o.parsed);
  EXPECT_EQ(o.parsed->Operands()[1], "--help");
}

// The longest entry, --tree with its alias, ends at column 24 and all descriptions start at column
// 26, continuation lines included. The help row is not in the table; it is added after the last
// option.
TEST(CommandLine, UsageIsMadeFromTheTable) {
  EXPECT_EQ(TestCommand().usage,
            "usage: orbtool demo make IN [-o FILE]\n"
            "                    [-q]\n"
            "       orbtool demo show IN\n"
            "\n"
            "Does things.\n"
            "\n"
            "options:\n"
            "  -o, --output FILE       where to write\n"
            "                          second line\n"
            "  -I DIR                  a folder\n"
            "      --key NAME          a name\n"
            "      --tree, --scramble  tree layout\n"
            "      --list              list layout\n"
            "  -q, --quiet             say less\n"
            "  -h, --help              print this help\n"
            "\n"
            "Notes.\n");
}

// Every command reads its line through the same parser.
TEST(CommandLine, EveryCommandTakesHelpAndRefusesUnknownOptions) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(command.run({"--help"}), kExitOk);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), command.usage);
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test.
    EXPECT_EQ(command.usage.rfind(std::string("usage: orbtool ") + command.name + " ", 0), 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(command.run({"--no-such-option"}), kExitUsage);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr().rfind(
            std::string("orbtool ") + command.name + ": unknown option --no-such-option\n", 0),
        0u);
  }
}

}  // namespace
}  // namespace orb::tool
