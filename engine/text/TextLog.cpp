#include "text/TextLog.h"

#include "common/Encoding.h"

namespace orb {
namespace {

using namespace message_byte;

// Escapes what would break a record: its separators and line ends.
void AppendEscaped(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// Builds UTF-8 from runs of Shift-JIS characters, with line breaks between them.
class PlainBuilder {
 public:
  void Character(std::string_view sjis) { m_run.append(sjis); }
  void LineBreak() {
    Flush();
    m_out += "\\n";
  }
  std::string Take() {
    Flush();
    return std::move(m_out);
  }

 private:
  void Flush() {
    if (m_run.empty()) return;
    AppendEscaped(m_out, Cp932ToUtf8Lossy(m_run));
    m_run.clear();
  }

  std::string m_run;
  std::string m_out;
};

size_t CharLength(std::string_view text, size_t i) {
  return IsSjisLeadByte(static_cast<u8>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// The end of a tag that starts at i (on its "<"): after its ">" and an attached backslash, or
// npos when it has no ">".
size_t TagEnd(std::string_view text, size_t i) {
  for (size_t p = i + 1; p < text.size(); p += CharLength(text, p)) {
    if (static_cast<u8>(text[p]) != kTagClose) continue;
    ++p;
    if (p < text.size() && static_cast<u8>(text[p]) == kLineBreak) ++p;
    return p;
  }
  return std::string_view::npos;
}

std::string Plain(std::string_view text, bool markup) {
  PlainBuilder out;
  for (size_t i = 0; i < text.size();) {
    u8 c = static_cast<u8>(text[i]);
    if (c == 0) break;
    if (c == kLineBreak) {
      out.LineBreak();
      ++i;
      continue;
    }
    if (markup && (c == kWait || c == kPage)) {
      ++i;
      continue;
    }
    if (markup && c == kTagOpen) {
      size_t end = TagEnd(text, i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    size_t length = CharLength(text, i);
    out.Character(text.substr(i, length));
    i += length;
  }
  return out.Take();
}

}  // namespace

std::string PlainMessageText(std::string_view bodySjis) { return Plain(bodySjis, true); }
std::string PlainText(std::string_view textSjis) { return Plain(textSjis, false); }

std::string MessageRecords(std::optional<std::string_view> nameSjis, std::string_view bodySjis) {
  std::string records;
  if (nameSjis) records += "name\t" + PlainText(*nameSjis) + "\n";
  records += "message\t" + PlainMessageText(bodySjis) + "\n";
  return records;
}

std::string ChoiceRecord(u32 number, std::string_view textSjis) {
  return "choice\t" + std::to_string(number) + "\t" + PlainText(textSjis) + "\n";
}

void TextLogWriter::MessageBegun(std::optional<std::string_view> nameSjis,
                                 std::string_view bodySjis) {
  Write(MessageRecords(nameSjis, bodySjis));
}

void TextLogWriter::ChoiceOffered(u32 number, std::string_view textSjis) {
  Write(ChoiceRecord(number, textSjis));
}

void TextLogWriter::Write(const std::string& records) {
  if (!m_out) return;
  std::fwrite(records.data(), 1, records.size(), m_out);
  std::fflush(m_out);
}

}  // namespace orb
