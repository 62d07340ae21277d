#pragma once

// Message texts for translators: the texts of one module found in its disassembly listing, the
// text file that holds them (docs/text.md), and the listing with edited texts put back. Working on
// the listing keeps every offset and fixup to the assembler: an unedited listing assembles to the
// module's own bytes, an edited one to a module whose data moved around the new texts.

#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb::tool {

enum class TextKind : u8 {
  Message,  // the body of a message record (BeginMessage)
  Speaker,  // the speaker's name of a message record ("#name$")
  Choice,   // one entry of a choice list (SetChoices)
  Dialog,   // the caption or text of a message box (ShowMessage, AskYesNo, AskOkCancel)
  Format,   // the format of a text a script makes (StringFormat), usually for a message box
};

// One text of a module, in the form the text file shows it: the body of an assembler string
// literal (escapes as the assembler reads them, {var} references), with plain double quotes and
// spaces at either end written \x20 so an editor that trims lines keeps them.
struct TextSlot {
  std::string key;  // "MAIN:0003", "MAIN:0003.name", "MAIN:0004.2"
  TextKind kind = TextKind::Message;
  std::string text;
  std::string note;  // shown as a comment above the entry
  // Where the text sits in the listing: the line and the literal's body (between the quotes).
  size_t line = 0;
  size_t begin = 0;
  size_t end = 0;
  // A message: the bytes of the literal around this part ("#", the name, the "$" separator).
  size_t partBegin = 0;
  size_t partEnd = 0;
};

// The texts of a module's listing (made by Disassemble without offsets), keyed by moduleName and
// their order in the module: records are numbered from 1 in the order the data holds them, so an
// unedited game gives the same keys every time, and edits do not move them.
std::vector<TextSlot> FindTexts(const std::string& moduleName, const std::string& listing);

// The literal body a text of the file stands for, and back.
std::string LiteralOfText(std::string_view text);
std::string TextOfLiteral(std::string_view literal);

// One entry read from a text file.
struct TextEntry {
  std::string key;
  std::string text;
  size_t line = 0;  // 1-based line of the file
};

struct TextFileResult {
  std::vector<TextEntry> entries;
  std::vector<std::string> errors;  // "LINE: what is wrong"
};

// Reads a text file: UTF-8 (a byte order mark is skipped), LF or CRLF line ends, "#" comments.
TextFileResult ParseTextFile(std::string_view content);

// Writes the texts of every module.
std::string WriteTextFile(const std::vector<TextSlot>& slots);

// Checks new text against the rules of its kind, comparing with the original text of the slot:
// Shift-JIS only, tags well formed and the same tags in the same order as before (scripts read
// them), a speaker name without "$" and with lines of at most 255 bytes. Empty when it is fine,
// else what is wrong.
std::string CheckText(const TextSlot& slot, std::string_view text);

// The listing with the given texts in place of the slots' own; replacements[i] belongs to
// slots[i] and is used when it differs from the slot's text.
std::string ReplaceTexts(const std::string& listing, const std::vector<TextSlot>& slots,
                         const std::vector<std::string>& replacements,
                         std::vector<size_t>* changedLines = nullptr);

}  // namespace orb::tool
