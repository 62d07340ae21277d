#include "AnimText.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace orb::tool {
namespace {

// The name of each command code and of its parameters, in order; codes without a row print as
// "command-N" with parameters p1 to p11.
struct CommandForm {
  u8 code;
  const char* name;
  std::vector<const char*> parameters;
};

const std::vector<CommandForm>& CommandForms() {
  static const std::vector<CommandForm> forms = {
      {1,
       "pan-view",
       {"frames", "step-x", "step-y", "start-x", "start-y", "end-x", "end-y", "view-x", "view-y",
        "width", "height"}},
      {2, "fade-from-black", {"duration"}},
      {3, "fade-to-black", {"duration"}},
      {4, "fade-from-white", {"duration"}},
      {5, "fade-to-white", {"duration"}},
      {6, "loop-end", {"back"}},
      {7, "load-track1-set", {"set"}},
      {8, "load-track2-set", {"set"}},
      {9, "track1", {"mode", "parameter"}},
      {10, "track2", {"mode", "parameter"}},
      {15, "brightness", {"level"}},
  };
  return forms;
}

const CommandForm* FormOf(u8 code) {
  for (const CommandForm& form : CommandForms()) {
    if (form.code == code) return &form;
  }
  return nullptr;
}

std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void PrintCommand(std::string& out, const AnimationCommand& command) {
  const CommandForm* form = FormOf(command.code);
  out += form ? form->name : "command-" + std::to_string(command.code);
  for (size_t k = 0; k < command.p.size(); ++k) {
    bool named = form && k < form->parameters.size();
    if (!named && command.p[k] == 0) continue;
    out += ' ';
    if (named) {
      out += form->parameters[k];
    } else {
      out += 'p';
      out += std::to_string(k + 1);
    }
    out += '=' + std::to_string(command.p[k]);
  }
  if (command.unused != 0) out += " unused=" + std::to_string(command.unused);
  out += '\n';
}

// Command entries that take the commands in order, each once, can stand in the entry list.
bool CommandsInline(const AnimationSequence& sequence) {
  u32 next = 0;
  for (const AnimationEntry& entry : sequence.entries) {
    if (entry.IsCommand() &&
        (entry.file != -1 || entry.x != 0 || entry.y != 0 || entry.value != next++)) {
      return false;
    }
  }
  return next == sequence.commands.size();
}

void PrintImageSet(std::string& out, const char* keyword, size_t number,
                   const AnimationImageSet& set) {
  out += std::string(keyword) + "  # " + std::to_string(number) + "\n";
  for (size_t j = 0; j < set.files.size(); ++j) {
    out += "  file " + Quote(set.files[j]) + " key-x=" + std::to_string(set.keyX[j]) +
           " key-y=" + std::to_string(set.keyY[j]) + "\n";
  }
  for (const TrackFrame& f : set.frames) {
    out += "  frame surface=" + std::to_string(f.surface) +
           " duration=" + std::to_string(f.duration) + " x=" + std::to_string(f.x) +
           " y=" + std::to_string(f.y) + "\n";
  }
  out += "end\n\n";
}

// ---- Reading ----

struct Line {
  size_t number = 0;
  std::string keyword;
  std::vector<std::string> strings;                         // quoted operands
  std::vector<std::pair<std::string, std::string>> fields;  // name=value
};

bool Tokenize(std::string_view text, size_t number, Line& line, std::string& error) {
  line.number = number;
  size_t i = 0;
  auto fail = [&](const std::string& what) {
    error = std::to_string(number) + ": " + what;
    return false;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= text.size()) return fail("a name without its closing quote");
        char d = text[i++];
        if (d == '"') break;
        if (d != '\\') {
          value += d;
          continue;
        }
        if (i >= text.size()) return fail("a name without its closing quote");
        char e = text[i++];
        if (e == 'x') {
          unsigned byte = 0;
          if (i + 2 > text.size() ||
              std::from_chars(text.data() + i, text.data() + i + 2, byte, 16).ptr !=
                  text.data() + i + 2) {
            return fail("\\x needs two hex digits");
          }
          value += static_cast<char>(byte);
          i += 2;
        } else {
          value += e;
        }
      }
      line.strings.push_back(value);
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
           text[end] != '#') {
      ++end;
    }
    std::string word(text.substr(i, end - i));
    i = end;
    if (line.keyword.empty()) {
      line.keyword = word;
      continue;
    }
    size_t equals = word.find('=');
    if (equals == std::string::npos) return fail("'" + word + "' is not NAME=VALUE");
    line.fields.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return true;
}

template <class T>
bool Number(const std::string& text, T& value) {
  long long parsed = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  if (parsed < static_cast<long long>(std::numeric_limits<T>::min()) ||
      parsed > static_cast<long long>(std::numeric_limits<T>::max())) {
    return false;
  }
  value = static_cast<T>(parsed);
  return true;
}

class Builder {
 public:
  explicit Builder(std::string& error) : m_error(error) {}

  bool Fail(const Line& line, const std::string& what) {
    m_error = std::to_string(line.number) + ": " + what;
    return false;
  }
  // Reads the fields named, each once and each required.
  template <class... T>
  bool Fields(const Line& line, std::initializer_list<const char*> names, T&... values) {
    if (line.fields.size() != names.size()) {
      std::string list;
      for (const char* n : names) list += std::string(list.empty() ? "" : " ") + n + "=";
      return Fail(line, line.keyword + " takes " + (list.empty() ? "no fields" : list));
    }
    size_t k = 0;
    bool ok = true;
    auto one = [&](auto& value) {
      const char* name = names.begin()[k];
      const auto& [given, text] = line.fields[k++];
      if (!ok) return;
      if (given != name) {
        ok = Fail(line, "expected " + std::string(name) + "= where " + given + "= stands");
      } else if (!Number(text, value)) {
        ok = Fail(line, "'" + text + "' is not a number that " + name + " can hold");
      }
    };
    (one(values), ...);
    return ok;
  }

  bool Command(const Line& line, AnimationCommand& command) {
    const CommandForm* form = nullptr;
    if (line.keyword.rfind("command-", 0) == 0) {
      if (!Number(line.keyword.substr(8), command.code)) return Fail(line, "a bad command code");
      form = FormOf(command.code);
    } else {
      for (const CommandForm& f : CommandForms()) {
        if (line.keyword == f.name) form = &f;
      }
      if (!form) return Fail(line, "unknown keyword '" + line.keyword + "'");
      command.code = form->code;
    }
    for (const auto& [name, text] : line.fields) {
      if (name == "unused") {
        if (!Number(text, command.unused)) return Fail(line, "a bad unused=");
        continue;
      }
      size_t k = command.p.size();
      for (size_t j = 0; form && j < form->parameters.size(); ++j) {
        if (name == form->parameters[j]) k = j;
      }
      if (k == command.p.size() && name.size() > 1 && name[0] == 'p') {
        u32 n = 0;
        if (Number(name.substr(1), n) && n >= 1 && n <= command.p.size()) k = n - 1;
      }
      if (k == command.p.size())
        return Fail(line, "'" + name + "' is not a parameter of " + line.keyword);
      if (!Number(text, command.p[k])) return Fail(line, "'" + text + "' does not fit 16 bits");
    }
    return true;
  }

 private:
  std::string& m_error;
};

}  // namespace

std::string AnimationToText(const AnimationData& data) {
  std::string out = "# OANM animation (orbtool anim)\n";
  out += "animation slots-per-half=" + std::to_string(data.slotsPerHalf) +
         " track1-surfaces=" + std::to_string(data.trackSurfaces1) +
         " track2-surfaces=" + std::to_string(data.trackSurfaces2) + "\n\n";
  for (size_t k = 0; k < data.imageSets1.size(); ++k) {
    PrintImageSet(out, "track1-set", k, data.imageSets1[k]);
  }
  for (size_t k = 0; k < data.imageSets2.size(); ++k) {
    PrintImageSet(out, "track2-set", k, data.imageSets2[k]);
  }
  for (size_t s = 0; s < data.sequences.size(); ++s) {
    const AnimationSequence& sequence = data.sequences[s];
    out += "sequence  # " + std::to_string(s) + "\n";
    for (const std::string& name : sequence.files) out += "  file " + Quote(name) + "\n";
    bool inlined = CommandsInline(sequence);
    for (const AnimationEntry& entry : sequence.entries) {
      if (!entry.IsCommand()) {
        out += "  show file=" + std::to_string(entry.file) +
               " duration=" + std::to_string(entry.value) + " x=" + std::to_string(entry.x) +
               " y=" + std::to_string(entry.y) + "\n";
      } else if (inlined) {
        out += "  ";
        PrintCommand(out, sequence.commands[entry.value]);
      } else {
        out += "  use command=" + std::to_string(entry.value) +
               " file=" + std::to_string(entry.file) + " x=" + std::to_string(entry.x) +
               " y=" + std::to_string(entry.y) + "\n";
      }
    }
    if (!inlined) {
      // Entries that share, skip or reorder commands name them; the table follows in order.
      for (const AnimationCommand& command : sequence.commands) {
        out += "  define ";
        PrintCommand(out, command);
      }
    }
    out += "end\n\n";
  }
  return out;
}

std::optional<AnimationData> AnimationFromText(std::string_view text, std::string& error) {
  AnimationData data;
  Builder build(error);
  enum class Block { None, Set1, Set2, Sequence } block = Block::None;
  AnimationImageSet* set = nullptr;
  AnimationSequence* sequence = nullptr;
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "define COMMAND ..." gives a command of the table without an entry of its own.
    size_t first = raw.find_first_not_of(" \t");
    bool define = first != std::string_view::npos && raw.substr(first, 7) == "define ";
    if (define) raw = raw.substr(first + 7);
    Line line;
    if (!Tokenize(raw, ++number, line, error)) return std::nullopt;
    if (define && (block != Block::Sequence || line.keyword.empty())) {
      return build.Fail(line, "define stands in a sequence, before a command"), std::nullopt;
    }
    if (line.keyword.empty()) continue;
    const std::string& k = line.keyword;
    if (block == Block::None) {
      if (k == "animation") {
        if (!build.Fields(line, {"slots-per-half", "track1-surfaces", "track2-surfaces"},
                          data.slotsPerHalf, data.trackSurfaces1, data.trackSurfaces2)) {
          return std::nullopt;
        }
        continue;
      }
      if (k == "track1-set" || k == "track2-set") {
        auto& sets = k == "track1-set" ? data.imageSets1 : data.imageSets2;
        sets.emplace_back();
        set = &sets.back();
        block = k == "track1-set" ? Block::Set1 : Block::Set2;
        continue;
      }
      if (k == "sequence") {
        data.sequences.emplace_back();
        sequence = &data.sequences.back();
        block = Block::Sequence;
        continue;
      }
      build.Fail(line, "unknown keyword '" + k + "'");
      return std::nullopt;
    }
    if (k == "end") {
      if (!line.fields.empty() || !line.strings.empty())
        return build.Fail(line, "end takes nothing"), std::nullopt;
      block = Block::None;
      continue;
    }
    if (k == "file") {
      if (line.strings.size() != 1)
        return build.Fail(line, "file takes one quoted name"), std::nullopt;
      if (block == Block::Sequence) {
        if (!line.fields.empty())
          return build.Fail(line, "a sequence's file has no key"), std::nullopt;
        sequence->files.push_back(line.strings[0]);
      } else {
        s16 keyX = 0, keyY = 0;
        if (!build.Fields(line, {"key-x", "key-y"}, keyX, keyY)) return std::nullopt;
        set->files.push_back(line.strings[0]);
        set->keyX.push_back(keyX);
        set->keyY.push_back(keyY);
      }
      continue;
    }
    if (!line.strings.empty()) return build.Fail(line, "only file takes a name"), std::nullopt;
    if (block != Block::Sequence) {
      if (k != "frame")
        return build.Fail(line, "a track set holds file and frame lines"), std::nullopt;
      TrackFrame f;
      if (!build.Fields(line, {"surface", "duration", "x", "y"}, f.surface, f.duration, f.x, f.y)) {
        return std::nullopt;
      }
      set->frames.push_back(f);
      continue;
    }
    if (k == "show") {
      AnimationEntry e;
      if (!build.Fields(line, {"file", "duration", "x", "y"}, e.file, e.value, e.x, e.y)) {
        return std::nullopt;
      }
      if (e.file < 0) return build.Fail(line, "a shown file number is 0 or more"), std::nullopt;
      sequence->entries.push_back(e);
      continue;
    }
    if (k == "use") {
      AnimationEntry e;
      if (!build.Fields(line, {"command", "file", "x", "y"}, e.value, e.file, e.x, e.y)) {
        return std::nullopt;
      }
      if (e.file >= 0)
        return build.Fail(line, "a command entry's file number is negative"), std::nullopt;
      sequence->entries.push_back(e);
      continue;
    }
    AnimationCommand command;
    if (!build.Command(line, command)) return std::nullopt;
    if (define) {
      sequence->commands.push_back(command);
      continue;
    }
    sequence->entries.push_back(
        AnimationEntry{-1, static_cast<u32>(sequence->commands.size()), 0, 0});
    sequence->commands.push_back(command);
  }
  if (block != Block::None) {
    error = std::to_string(number) + ": the last block has no end";
    return std::nullopt;
  }
  return data;
}

}  // namespace orb::tool
