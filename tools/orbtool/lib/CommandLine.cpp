/*
 * Turns argument words into a list of (option row, value) pairs plus operands, and lays out a
 * command's option table as help text. ParseArguments looks each option up with FindLong or
 * FindLetter and stores a pointer to the matching row; the accessors look a name up the same way
 * and compare pointers, so a letter, a long name and an alias count as one option. Those pointers
 * lead into the command's own table or to kHelpOption, so the table must outlive the parsed
 * result. The table is searched first, so a command's own "help" or 'h' row would win over the
 * built-in one.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "Commands.h"

namespace orb::tool {
namespace {

// Every command takes these; they are not in the commands' tables.
constexpr OptionSpec kHelpOption = {"help", 'h', nullptr, "print this help"};

// The option column of the help: "-o, --output OUT.SOB", "    --tree, --scramble".
std::string Label(const OptionSpec& option) {
  // Spaces take the place of a missing "-o" and ", ", so long names start in the same column with
  // or without a letter.
  std::string label = option.letter ? std::string("-") + option.letter : "  ";
  if (option.name) {
    label += option.letter ? ", --" : "  --";
    label += option.name;
  }
  if (option.alias) label += std::string(", --") + option.alias;
  if (option.value) label += std::string(" ") + option.value;
  return label;
}

// Compares word with whole pieces between bars, not with prefixes. For "png|bmp" the second find
// meets no bar, so substr takes all that is left and "bmp" is still compared before the search
// gives up.
bool IsChoice(const char* choices, std::string_view word) {
  std::string_view rest = choices;
  while (true) {
    const size_t bar = rest.find('|');
    if (rest.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

const OptionSpec* FindLong(const CommandSyntax& syntax, std::string_view name) {
  for (const OptionSpec& option : syntax.options) {
    if ((option.name && name == option.name) || (option.alias && name == option.alias))
      return &option;
  }
  return name == kHelpOption.name ? &kHelpOption : nullptr;
}

// Rows without a letter hold 0 and are skipped, so they can never match by letter.
const OptionSpec* FindLetter(const CommandSyntax& syntax, char letter) {
  for (const OptionSpec& option : syntax.options)
    if (option.letter != 0 && option.letter == letter) return &option;
  return letter == kHelpOption.letter ? &kHelpOption : nullptr;
}

}  // namespace

// A one-character name is taken as a letter, a longer one as a long name or alias. The assert is
// the only check, so callers must name options that their command's table holds.
const OptionSpec& ParsedArguments::Find(std::string_view option) const {
  const OptionSpec* found =
      option.size() == 1 ? FindLetter(*m_syntax, option[0]) : FindLong(*m_syntax, option);
  assert(found && "the command's option table has no such option");
  return *found;
}

bool ParsedArguments::Has(std::string_view option) const {
  const OptionSpec* wanted = &Find(option);
  return std::any_of(m_given.begin(), m_given.end(),
                     [&](const Given& given) { return given.option == wanted; });
}

// Searching from the back makes the last use win. A flag is stored with an empty value, so ask Has
// about flags.
std::string ParsedArguments::Value(std::string_view option) const {
  const OptionSpec* wanted = &Find(option);
  for (auto it = m_given.rbegin(); it != m_given.rend(); ++it)
    if (it->option == wanted) return it->value;
  return {};
}

std::vector<std::string> ParsedArguments::Values(std::string_view option) const {
  const OptionSpec* wanted = &Find(option);
  std::vector<std::string> values;
  for (const Given& given : m_given)
    if (given.option == wanted) values.push_back(given.value);
  return values;
}

// The outer loop runs over the command line, so what was typed last decides, not the order of the
// names: "--tree --list --tree" gives "tree". The result views the caller's own string, which has
// to stay alive.
std::string_view ParsedArguments::LastOf(std::initializer_list<const char*> options) const {
  for (auto it = m_given.rbegin(); it != m_given.rend(); ++it) {
    for (const char* option : options)
      if (it->option == &Find(option)) return option;
  }
  return {};
}

std::optional<ParsedArguments> ParseArguments(const Command& command,
                                              const std::vector<std::string>& args, int& exit) {
  const CommandSyntax& syntax = *command.syntax;
  ParsedArguments parsed(syntax);
  // The first mistake is reported, but only once the whole line is read: "--help" anywhere wins.
  std::string mistake;
  bool help = false;
  bool operandsOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The length test sends both an empty argument and a lone "-" to the operands.
    if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
      // An empty operand is a shell variable that was not set, not a file.
      if (arg.empty() && mistake.empty()) mistake = "an argument is empty";
      parsed.m_operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operandsOnly = true;
      continue;
    }
    const bool isLong = arg[1] == '-';
    // The first '=' splits, so "--name=a=b" has the value "a=b". In "--output=x" it stands at 8
    // and the name is the 6 characters from 2. Without one, npos - 2 still exceeds the argument's
    // length, so the name runs to the end.
    const size_t equals = isLong ? arg.find('=') : std::string::npos;
    const OptionSpec* option = isLong
                                   ? FindLong(syntax, std::string_view(arg).substr(2, equals - 2))
                                   : FindLetter(syntax, arg[1]);
    // A letter takes its value attached ("-oOUT") but flags are not bundled ("-qf").
    const bool attached = isLong ? equals != std::string::npos : arg.size() > 2;
    // "-qf" on a flag is refused here as unknown, while "--flag=x" goes on to get the more exact
    // "takes no value" message.
    if (!option || (attached && !option->value && !isLong)) {
      if (mistake.empty()) mistake = "unknown option " + arg;
      continue;
    }
    if (option == &kHelpOption) {
      help = true;
      continue;
    }
    // Messages name the option as it was typed.
    const std::string typed = arg.substr(0, isLong ? equals : 2);
    std::string value;
    if (!option->value) {
      if (attached && mistake.empty()) mistake = typed + " takes no value";
    } else if (attached) {
      value = arg.substr(isLong ? equals + 1 : 2);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "-o -x" gives the value "-x", not a
      // second option.
      value = args[++i];
    }
    // An empty value counts as missing, so "--output=", "-o" at the end of the line and an empty
    // argument after "-o" all end here.
    if (option->value && value.empty() && mistake.empty())
      mistake = typed + " needs a value: " + option->value;
    parsed.m_given.push_back({option, std::move(value)});
  }
  // Help comes before the operand checks, so "--help" works without the operands the command
  // otherwise insists on.
  if (help) {
    std::fputs(command.usage.c_str(), stdout);
    exit = kExitOk;
    return std::nullopt;
  }
  if (mistake.empty()) {
    const std::vector<std::string>& operands = parsed.m_operands;
    // Choices are checked before the count, so a misspelt word is reported rather than the operand
    // missing after it.
    for (size_t k = 0; k < operands.size() && k < syntax.operands.size(); ++k) {
      const OperandSpec& operand = syntax.operands[k];
      if (operand.choices && !IsChoice(operand.choices, operands[k])) {
        mistake = std::string("unknown ") + operand.what + " " + operands[k];
        break;
      }
    }
    if (mistake.empty() && operands.size() < syntax.operands.size()) {
      // The number of operands given is also the index of the first one missing: with one of two
      // given, index 1 names the second.
      mistake = std::string("no ") + syntax.operands[operands.size()].what + " given";
    } else if (mistake.empty() && operands.size() > syntax.operands.size()) {
      const char* last = syntax.operands.empty() ? "argument" : syntax.operands.back().what;
      mistake = std::string("one ") + last + " at a time; " + operands[syntax.operands.size()] +
                " is one too many";
    }
  }
  if (!mistake.empty()) {
    exit = UsageError(command, mistake);
    return std::nullopt;
  }
  exit = kExitOk;
  return parsed;
}

std::string UsageText(const char* name, const CommandSyntax& syntax) {
  std::string text;
  std::string_view forms = syntax.forms;
  const std::string lead = std::string("orbtool ") + name + " ";
  // A form line that starts with a space continues the one before, under its arguments.
  for (bool first = true; !forms.empty(); first = false) {
    const size_t end = forms.find('\n');
    std::string_view form = forms.substr(0, end);
    if (form.starts_with(' ')) {
      // The 7 is the length of "usage: ". For "asm" the lead has 12 characters, so a continued
      // line is indented by 19.
      text += std::string(7 + lead.size(), ' ');
      form.remove_prefix(form.find_first_not_of(' '));
    } else {
      text += first ? "usage: " : "       ";
      text += lead;
    }
    text += form;
    text += '\n';
    forms = end == std::string_view::npos ? std::string_view{} : forms.substr(end + 1);
  }
  text += '\n';
  text += syntax.description;

  // Labels longer than the column put their help on the next line.
  constexpr size_t kMaxColumn = 26;
  std::vector<const OptionSpec*> options;
  for (const OptionSpec& option : syntax.options) options.push_back(&option);
  options.push_back(&kHelpOption);
  // Each width is the label plus two spaces before and two after it. "-h, --help" has 10
  // characters, so the column is at least 14.
  size_t column = 0;
  for (const OptionSpec* option : options) {
    const size_t width = Label(*option).size() + 4;
    if (width <= kMaxColumn) column = std::max(column, width);
  }
  text += "\noptions:\n";
  for (const OptionSpec* option : options) {
    std::string line = "  " + Label(*option);
    if (line.size() + 2 > column) {
      text += line + '\n';
      line.clear();
    }
    std::string_view help = option->help;
    while (true) {
      const size_t end = help.find('\n');
      // Pads the label line and, after clear(), the empty lines that follow it, so all help text
      // starts in the same column.
      line.resize(column, ' ');
      line += help.substr(0, end);
      text += line + '\n';
      line.clear();
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
    }
  }
  if (syntax.notes) {
    text += '\n';
    text += syntax.notes;
  }
  return text;
}

}  // namespace orb::tool
