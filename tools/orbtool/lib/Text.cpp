/*
 * Carries a module's texts from its assembler listing to an editable file and back. FindTexts
 * scans the listing and returns slots that hold each text with its line and byte offsets.
 * WriteTextFile prints the slots as KEY = TEXT lines, and ParseTextFile reads such lines back.
 * CheckText compares a new text with the slot's old one, both decoded to Shift-JIS by Flatten, and
 * ReplaceTexts splices the changed texts in. Slots are tied to the listing they were found in,
 * because ReplaceTexts uses their offsets unchecked apart from the line number.
 */
#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "AsmText.h"

namespace orb::tool {
namespace {

using assembler::ReferenceMode;

// The functions with texts for the player among their argument words: message boxes (caption and
// text) and the formats of texts that scripts make to show.
struct TextArguments {
  std::string_view function;
  // Both ends are counted from 0 and inclusive: {0, 1} takes the first two .word operands, {1, 1}
  // only the second.
  size_t first, last;  // argument words
  TextKind kind;
};
constexpr TextArguments kTextArguments[] = {
    {"ShowMessage", 0, 1, TextKind::Dialog},
    {"AskYesNo", 0, 1, TextKind::Dialog},
    {"AskOkCancel", 0, 1, TextKind::Dialog},
    {"StringFormat", 1, 1, TextKind::Format},
};
// A speaker's name line is drawn through a 256-byte buffer.
constexpr size_t kMaxNameLineBytes = 255;
// A choice entry's size byte covers itself, the flag, the text and the zero.
constexpr size_t kMaxChoiceBytes = 252;

// Returns a view into the same storage as s. FindTexts relies on this when it subtracts the two
// data pointers to get a line's indent.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The bodies of the string literals of one listing line, as [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> Literals(std::string_view line) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < line.size(); ++i) {
    // A ';' starts a comment only outside a literal. The loop jumps over literal bodies, so one
    // inside quotes never gets here.
    if (line[i] == ';') break;
    if (line[i] != '"') continue;
    if (i > 0 && line[i - 1] == 'x') {  // x"..." byte strings hold no text
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    size_t j = i + 1;
    while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
    // A literal without a closing quote is dropped and ends the scan, since no reliable end offset
    // exists for it.
    if (j >= line.size()) break;
    found.emplace_back(i + 1, j);
    // Continues after the closing quote, which would otherwise be taken for the opening of another
    // literal.
    i = j;
  }
  return found;
}

// A prefix longer than s gives false, because substr stops at the end of s and the lengths then
// differ.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The operands of a ".word a, b, c" line.
std::vector<std::string> WordOperands(std::string_view trimmed) {
  std::vector<std::string> out;
  // Drops ".word ", six characters. The caller must have checked that the line starts with it.
  trimmed.remove_prefix(6);
  while (!trimmed.empty()) {
    size_t comma = trimmed.find(',');
    out.emplace_back(Trim(trimmed.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    trimmed.remove_prefix(comma + 1);
  }
  return out;
}

// A text decoded into Shift-JIS with each reference as one 0x01 byte, for the markup rules.
struct Flat {
  std::string bytes;
  size_t referenceBytes = 0;  // what the references take in the module, six each
  std::string error;
};

// Decodes a text in its file form, so it goes through LiteralOfText first. On failure error is
// set, and the bytes are only partly filled or hold a zero.
Flat Flatten(std::string_view text, ReferenceMode mode) {
  static assembler::Cp932Codec codec;
  Flat flat;
  std::vector<assembler::TextPiece> pieces;
  assembler::TextError error;
  const std::string literal = LiteralOfText(text);
  if (!assembler::DecodeLiteral(literal, mode, codec, pieces, error)) {
    flat.error = error.what;
    return flat;
  }
  for (const assembler::TextPiece& piece : pieces) {
    if (piece.isReference) {
      // The placeholder keeps the reference's position without looking like markup. Its real size
      // is counted apart, for the choice limit.
      flat.bytes += '\x01';
      flat.referenceBytes += 6;
    } else {
      flat.bytes.append(piece.bytes.begin(), piece.bytes.end());
    }
  }
  if (flat.bytes.find('\0') != std::string::npos) flat.error = "a zero byte would end the text";
  return flat;
}

// True for the first byte of a two-byte Shift-JIS character. The gap between the ranges holds the
// single-byte half-width katakana.
bool IsLead(u8 c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The tags of a message text in order, or an error for one that is not well formed.
std::vector<std::string> Tags(const std::string& bytes, std::string& error) {
  std::vector<std::string> tags;
  for (size_t p = 0; p < bytes.size();) {
    const u8 c = static_cast<u8>(bytes[p]);
    if (IsLead(c) && p + 1 < bytes.size()) {
      p += 2;
      continue;
    }
    if (c != '<') {
      ++p;
      continue;
    }
    size_t close;
    // A string tag ends at its closing quote followed by '>', so a '>' inside the quotes does not
    // end it.
    if (p + 1 < bytes.size() && bytes[p + 1] == '"') {
      size_t quote = p + 2;
      while (quote < bytes.size() && bytes[quote] != '"')
        quote += IsLead(static_cast<u8>(bytes[quote])) ? 2 : 1;
      if (quote >= bytes.size() || quote + 1 >= bytes.size() || bytes[quote + 1] != '>') {
        error = "a string tag <\"...\"> is not closed";
        return tags;
      }
      if (quote == p + 2) {
        error = "a string tag <\"\"> is empty";
        return tags;
      }
      close = quote + 1;
    } else {
      close = p + 1;
      while (close < bytes.size() && bytes[close] != '>')
        close += IsLead(static_cast<u8>(bytes[close])) ? 2 : 1;
      if (close >= bytes.size()) {
        error = "a tag '<' is not closed by '>'";
        return tags;
      }
    }
    // Keeps the whole tag with its brackets, so a change of one byte inside a tag shows up when
    // the lists are compared.
    tags.push_back(bytes.substr(p, close + 1 - p));
    p = close + 1;
  }
  return tags;
}

// The "%" conversions of a format text in order: "%d", "%5s", "%%".
std::vector<std::string> Conversions(const std::string& bytes) {
  std::vector<std::string> found;
  for (size_t p = 0; p < bytes.size(); ++p) {
    if (IsLead(static_cast<u8>(bytes[p])) && p + 1 < bytes.size()) {
      ++p;
      continue;
    }
    if (bytes[p] != '%') continue;
    size_t q = p + 1;
    // Skips flags, width, precision and length letters. The next byte, whatever it is, ends the
    // conversion: for "%5s", q stops on 's' and the three bytes are stored.
    while (q < bytes.size() &&
           std::string_view("-+ #0123456789.lh").find(bytes[q]) != std::string_view::npos)
      ++q;
    found.push_back(bytes.substr(p, q + 1 - p));
    // Continues after the final byte, so the second '%' of "%%" does not start another conversion.
    p = q;
  }
  return found;
}

}  // namespace

std::string TextOfLiteral(std::string_view literal) {
  std::string text;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\' && i + 1 < literal.size()) {
      // Only an escaped quote loses its backslash. Other escapes keep both characters, so \x20 or
      // a doubled backslash reaches the file unchanged.
      if (literal[i + 1] != '"') text += '\\';
      text += literal[++i];
    } else {
      text += literal[i];
    }
  }
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  // Handles empty and all-space texts here, because the loop for trailing spaces needs at least
  // one other character to stop at.
  if (lead == text.size()) {
    std::string spaces;
    for (size_t i = 0; i < lead; ++i) spaces += "\\x20";
    return spaces;
  }
  size_t trail = 0;
  while (text[text.size() - 1 - trail] == ' ') ++trail;
  std::string out;
  for (size_t i = 0; i < lead; ++i) out += "\\x20";
  out += text.substr(lead, text.size() - lead - trail);
  for (size_t i = 0; i < trail; ++i) out += "\\x20";
  return out;
}

// Adds the backslash that TextOfLiteral took from quotes. Existing escape pairs are copied whole,
// so a quote that is already escaped does not get a second backslash.
std::string LiteralOfText(std::string_view text) {
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      literal += text[i];
      literal += text[++i];
    } else if (text[i] == '"') {
      literal += "\\\"";
    } else {
      literal += text[i];
    }
  }
  return literal;
}

std::vector<TextSlot> FindTexts(const std::string& moduleName, const std::string& listing) {
  // These views point into listing, and their indexes become the slots' line numbers. ReplaceTexts
  // has to split the same way for them to match.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < listing.size();) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    lines.emplace_back(listing.data() + start, end - start);
    start = end + 1;
  }
  // Each label names the next line that is not a label.
  std::map<std::string, size_t, std::less<>> labels;
  std::vector<std::string> pending;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = Trim(lines[i]);
    if (t.size() > 1 && t.back() == ':' && t.find(' ') == std::string_view::npos &&
        t.front() != '.') {
      pending.emplace_back(t.substr(0, t.size() - 1));
      continue;
    }
    // Blank and comment lines leave the pending labels waiting for the next real line. Several
    // labels in a row all get that line.
    if (t.empty() || t.front() == ';') continue;
    for (std::string& label : pending) labels.emplace(std::move(label), i);
    pending.clear();
  }
  // The strings that message boxes show.
  std::map<size_t, TextKind> argumentLines;
  for (std::string_view line : lines) {
    std::string_view t = Trim(line);
    // Follows a call to its strings: the operand after the function name is a label, its .word
    // line lists more labels, and those in the function's range that lead to a .string line are
    // recorded.
    if (!StartsWith(t, "callsys ")) continue;
    t.remove_prefix(8);
    const TextArguments* function = nullptr;
    for (const TextArguments& f : kTextArguments)
      if (StartsWith(t, f.function) && t.substr(f.function.size(), 1) == ",") function = &f;
    if (!function) continue;
    t.remove_prefix(t.find(',') + 1);
    std::string block(Trim(t.substr(0, t.find("->"))));
    auto at = labels.find(block);
    if (at == labels.end()) continue;
    std::string_view words = Trim(lines[at->second]);
    if (!StartsWith(words, ".word ")) continue;
    std::vector<std::string> operands = WordOperands(words);
    for (size_t k = function->first; k <= function->last && k < operands.size(); ++k) {
      auto text = labels.find(operands[k]);
      // If several calls share a string, emplace keeps the kind from the first call found, and the
      // string still gives one slot.
      if (text != labels.end() && StartsWith(Trim(lines[text->second]), ".string "))
        argumentLines.emplace(text->second, function->kind);
    }
  }

  std::vector<TextSlot> slots;
  u32 record = 0;
  // Reads record at the time of the call, so each branch below raises it before building a key.
  auto key = [&](const char* suffix) {
    char number[16];
    std::snprintf(number, sizeof number, "%04u", record);
    return moduleName + ":" + number + suffix;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view t = Trim(line);
    const size_t indent = static_cast<size_t>(t.data() - line.data());
    auto literals = Literals(line);
    // Lines without a quoted literal are left out before record is raised, so they take no number.
    if (literals.empty()) continue;
    // Sets begin and end to the line's first literal. That fits messages and strings, while the
    // choices branch overwrites them for each entry.
    auto slot = [&](std::string k, TextKind kind, size_t begin, size_t end, std::string note) {
      TextSlot s;
      s.key = std::move(k);
      s.kind = kind;
      s.line = i;
      s.begin = literals.front().first;
      s.end = literals.front().second;
      s.partBegin = begin;
      s.partEnd = end;
      s.text = TextOfLiteral(line.substr(begin, end - begin));
      s.note = std::move(note);
      slots.push_back(std::move(s));
    };
    if (StartsWith(t, ".message ")) {
      ++record;
      auto [begin, end] = literals.front();
      std::string_view body = line.substr(begin, end - begin);
      // Takes what stands between ".message " (nine characters) and the opening quote. For two
      // spaces, then .message 12, "Hi", indent is 2 and begin 16, so four characters from 11 give
      // "12, ", which is trimmed to "12".
      std::string keys(Trim(line.substr(indent + 9, begin - 1 - indent - 9)));
      if (!keys.empty() && keys.back() == ',') keys.pop_back();
      const size_t dollar = body.find('$');
      if (!body.empty() && body.front() == '#' && dollar != std::string_view::npos) {
        // Leaves the '$' and any '$' or '@' after it outside both parts, so edits keep them. In
        // "#Ann$@Hello", dollar is 4 and separatorEnd 6: the name is [1, 4) and the message starts
        // at 6.
        size_t separatorEnd = dollar + 1;
        while (separatorEnd < body.size() &&
               (body[separatorEnd] == '$' || body[separatorEnd] == '@'))
          ++separatorEnd;
        slot(key(".name"), TextKind::Speaker, begin + 1, begin + dollar, "speaker");
        slot(key(""), TextKind::Message, begin + separatorEnd, end, "message " + keys);
      } else {
        slot(key(""), TextKind::Message, begin, end, "message " + keys);
      }
    } else if (StartsWith(t, ".choices ")) {
      ++record;
      for (size_t k = 0; k < literals.size(); ++k) {
        const std::string suffix = "." + std::to_string(k + 1);
        slot(key(suffix.c_str()), TextKind::Choice, literals[k].first, literals[k].second,
             "choice " + std::to_string(k + 1) + " of " + std::to_string(literals.size()));
        slots.back().begin = literals[k].first;
        slots.back().end = literals[k].second;
      }
    } else if (auto kind = argumentLines.find(i);
               StartsWith(t, ".string ") && kind != argumentLines.end()) {
      // Only strings reached from a listed call take a number. They share one count with messages
      // and choice lists, in listing order.
      ++record;
      slot(key(""), kind->second, literals.front().first, literals.front().second,
           kind->second == TextKind::Dialog ? "message box"
                                            : "format: keep the % conversions in their order");
    }
  }
  return slots;
}

TextFileResult ParseTextFile(std::string_view content) {
  TextFileResult result;
  // Left in place, the mark would hide a '#' at the start of the first line or become part of its
  // key.
  if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  std::set<std::string> seen;
  size_t number = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '#') continue;
    // Splits at the first '=', so the text may contain more of them but a key cannot.
    const size_t equals = t.find('=');
    const std::string where = std::to_string(number) + ": ";
    if (equals == std::string_view::npos) {
      result.errors.push_back(where + "expected KEY = TEXT");
      continue;
    }
    TextEntry entry;
    entry.key = std::string(Trim(t.substr(0, equals)));
    entry.text = std::string(Trim(t.substr(equals + 1)));
    entry.line = number;
    if (entry.key.empty()) {
      result.errors.push_back(where + "no key before '='");
      continue;
    }
    // The first entry with a key stays; later ones are only reported. Errors do not stop the
    // reading, so one pass collects them all.
    if (!seen.insert(entry.key).second) {
      result.errors.push_back(where + "the key " + entry.key + " is given twice");
      continue;
    }
    result.entries.push_back(std::move(entry));
  }
  return result;
}

std::string WriteTextFile(const std::vector<TextSlot>& slots) {
  std::string out =
      "# Message texts, one per line: KEY = TEXT. Edit the texts, keep the keys.\n"
      "# \\\\ is a line break, $ waits for a click, @ ends a page, <...> are the script's tags\n"
      "# (keep them), {name} shows a variable, \\x20 is a space kept at either end.\n"
      "# Lines starting with # are comments. orbtool text import puts the texts back.\n";
  std::string module;
  for (const TextSlot& slot : slots) {
    const std::string owner = slot.key.substr(0, slot.key.rfind(':'));
    // The heading appears whenever the module changes from one slot to the next, so the slots of a
    // module should be adjacent.
    if (owner != module) {
      out += "\n# ---- " + owner + "\n";
      module = owner;
    }
    out += "# " + slot.note + "\n";
    out += slot.key + " = " + slot.text + "\n";
  }
  return out;
}

std::string CheckText(const TextSlot& slot, std::string_view text) {
  const ReferenceMode mode = slot.kind == TextKind::Dialog || slot.kind == TextKind::Format
                                 ? ReferenceMode::None
                                 : ReferenceMode::References;
  Flat now = Flatten(text, mode);
  if (!now.error.empty()) return now.error;
  const Flat before = Flatten(slot.text, mode);
  switch (slot.kind) {
    case TextKind::Speaker: {
      if (now.bytes.find('$') != std::string::npos)
        return "a speaker's name cannot hold '$', which ends it";
      size_t lineStart = 0;
      // Runs one step past the last byte so that the end of the text closes the last line. For
      // "AB\\CDE" as decoded bytes with a single backslash, the lines measure 2 and 3.
      for (size_t p = 0; p <= now.bytes.size(); ++p) {
        // Skips both bytes of a character, since the second can be 0x5C, the same value as the
        // backslash that breaks a line.
        if (p < now.bytes.size() && IsLead(static_cast<u8>(now.bytes[p]))) {
          ++p;
          continue;
        }
        if (p == now.bytes.size() || now.bytes[p] == '\\') {
          if (p - lineStart > kMaxNameLineBytes)
            return "a line of the speaker's name takes " + std::to_string(p - lineStart) +
                   " bytes, more than " + std::to_string(kMaxNameLineBytes);
          lineStart = p + 1;
        }
      }
      return {};
    }
    case TextKind::Message: {
      // FindTexts itself treats '#' up to '$' as a name. A text whose original already began with
      // '#' may keep it.
      if (!now.bytes.empty() && now.bytes.front() == '#' &&
          (before.bytes.empty() || before.bytes.front() != '#'))
        return "a message starting with '#' would be read as a speaker's name";
      std::string error;
      const std::vector<std::string> tags = Tags(now.bytes, error);
      if (!error.empty()) return error;
      std::string ignored;
      if (tags != Tags(before.bytes, ignored)) {
        std::string list;
        for (const std::string& tag : Tags(before.bytes, ignored)) list += tag;
        return "the tags must stay as they were, in order (the script reads them): " +
               (list.empty() ? std::string("none") : list);
      }
      return {};
    }
    case TextKind::Choice: {
      // Swaps each one-byte placeholder for the six bytes of a reference: ten plain bytes and two
      // references give 12 - 2 + 12 = 22.
      const size_t size = now.bytes.size() - now.referenceBytes / 6 + now.referenceBytes;
      if (size > kMaxChoiceBytes)
        return "the choice takes " + std::to_string(size) + " bytes, more than " +
               std::to_string(kMaxChoiceBytes);
      return {};
    }
    case TextKind::Dialog:
      // No further rule: the text has already passed the decoding and the zero byte check in
      // Flatten.
      return {};
    case TextKind::Format:
      // Conversions are compared as written, so "%d" changed to "%3d" is refused, and so is an
      // added "%%".
      if (Conversions(now.bytes) != Conversions(before.bytes)) {
        std::string list;
        for (const std::string& c : Conversions(before.bytes))
          list += (list.empty() ? "" : " ") + c;
        return "the % conversions must stay as they were, in order (the script fills them in): " +
               (list.empty() ? std::string("none") : list);
      }
      return {};
  }
  return {};
}

// Takes texts in their file form and does not check them, so CheckText belongs before this call.
// Slots with an equal text, or with no replacement, keep their literal byte for byte.
std::string ReplaceTexts(const std::string& listing, const std::vector<TextSlot>& slots,
                         const std::vector<std::string>& replacements,
                         std::vector<size_t>* changedLines) {
  std::vector<std::string> lines;
  // With <=, a listing that ends in a line feed yields a last empty line, and the join below then
  // restores that line feed: "a\n" splits into "a" and "".
  for (size_t start = 0; start <= listing.size();) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    lines.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  // Within a line the parts are replaced from the right, so the offsets of the others hold.
  std::vector<size_t> order;
  for (size_t i = 0; i < slots.size(); ++i)
    if (i < replacements.size() && replacements[i] != slots[i].text) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (slots[a].line != slots[b].line) return slots[a].line < slots[b].line;
    return slots[a].partBegin > slots[b].partBegin;
  });
  for (size_t i : order) {
    const TextSlot& slot = slots[i];
    if (slot.line >= lines.size()) continue;
    lines[slot.line].replace(slot.partBegin, slot.partEnd - slot.partBegin,
                             LiteralOfText(replacements[i]));
    // Lines come in ascending order, and a line appears once for each part changed, so twice when
    // both name and message are edited.
    if (changedLines) changedLines->push_back(slot.line);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

}  // namespace orb::tool
