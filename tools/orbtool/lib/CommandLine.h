#pragma once

// The one parser of orbtool's command lines. Each command describes what it accepts in a
// CommandSyntax (its options in a table, its operands, its usage lines and prose); the parser reads
// the arguments against it and generates the command's help, so that every command takes options,
// "--", "--help" and mistakes the same way.
//
// Accepted forms: "--name VALUE", "--name=VALUE", "-x VALUE", "-xVALUE", flags "--name" and "-x".
// An option given twice keeps both values (Values) and the last one wins (Value). "--" ends the
// options: everything after it is an operand, even when it starts with "-". A lone "-" is an
// operand. "-h" and "--help" print the help wherever they stand before "--".

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orb::tool {

struct Command;

// One row of a command's option table. Every option has a long name, a letter, or both.
struct OptionSpec {
  const char* name;             // the long name without its dashes ("output"), or nullptr
  char letter;                  // the one-letter name ('o'), or 0
  const char* value;            // the value as the help shows it ("OUT.SOB"); nullptr: a flag
  const char* help;             // one line per '\n'; the help indents the lines after the first
  const char* alias = nullptr;  // another long name with the same meaning, or nullptr
};

// An operand every use of the command needs, in order.
struct OperandSpec {
  const char* what;               // as messages name it: "source file" gives "no source file given"
  const char* choices = nullptr;  // the words it may be, separated by '|', or nullptr for any
};

// Everything a command accepts; its help is generated from this.
struct CommandSyntax {
  const char* forms;        // what follows "orbtool NAME" on each usage line; one line per form
  const char* description;  // what the command does, shown between the usage lines and the options
  std::span<const OptionSpec> options;
  std::span<const OperandSpec> operands;
  const char* notes = nullptr;  // shown after the options, or nullptr
};

// The command line of one command, read against its syntax. Options are named by their long name,
// or by their letter when they have none ("I"); naming an option the table lacks is a programmer
// error.
class ParsedArguments {
 public:
  explicit ParsedArguments(const CommandSyntax& syntax) : m_syntax(&syntax) {}

  bool Has(std::string_view option) const;
  // The last value the option was given, or "" when it was not given.
  std::string Value(std::string_view option) const;
  // Every value the option was given, in order.
  std::vector<std::string> Values(std::string_view option) const;
  // Of the options named, the one given last, or "" when none was given: for options that
  // override each other ("--tree" and "--list").
  std::string_view LastOf(std::initializer_list<const char*> options) const;
  const std::vector<std::string>& Operands() const { return m_operands; }

 private:
  friend std::optional<ParsedArguments> ParseArguments(const Command&,
                                                       const std::vector<std::string>&, int&);
  struct Given {
    const OptionSpec* option;
    std::string value;
  };
  const OptionSpec& Find(std::string_view option) const;

  const CommandSyntax* m_syntax;
  std::vector<Given> m_given;  // in command-line order
  std::vector<std::string> m_operands;
};

// Reads args (the arguments after the command's name). nullopt when the command should stop with
// exit: kExitOk after "--help" printed the help, kExitUsage after a mistake was reported as
// "orbtool NAME: message" followed by a hint to --help.
[[nodiscard]] std::optional<ParsedArguments> ParseArguments(const Command& command,
                                                            const std::vector<std::string>& args,
                                                            int& exit);

// The full help of a command: usage lines, description, the option table, notes.
std::string UsageText(const char* name, const CommandSyntax& syntax);

}  // namespace orb::tool
