#include "SaveDump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/Encoding.h"
#include "resource/Lzss.h"
#include "script/SaveFile.h"

namespace orb::tool {
namespace {

// The same bound the engine puts on a log's size: larger counts are damage, not a game.
constexpr u32 kMaxReadBits = u32{1} << 28;

constexpr u8 kValue = static_cast<u8>(VariableKind::Value);
constexpr u8 kString = static_cast<u8>(VariableKind::String);

SaveProblem Problem(u32 offset, std::string what) {
  return SaveProblem{offset, false, std::move(what)};
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads fields front to back; a short field names itself and where it starts.
class FieldReader {
 public:
  FieldReader(std::span<const u8> file, SaveReport& report) : m_file(file), m_report(report) {}
  size_t Pos() const { return m_pos; }

  bool Bytes(size_t count, const char* field, std::span<const u8>& out) {
    const size_t left = m_file.size() - m_pos;
    if (left < count) {
      m_report.problem = Problem(static_cast<u32>(m_pos),
                                 std::string("the file ends inside ") + field + ": " +
                                     Count(count, "byte", "bytes") + ", " + std::to_string(left) +
                                     " there");
      return false;
    }
    out = m_file.subspan(m_pos, count);
    m_pos += count;
    return true;
  }
  bool U8(const char* field, u8& out) {
    std::span<const u8> b;
    if (!Bytes(1, field, b)) return false;
    out = b[0];
    return true;
  }
  bool U32(const char* field, u32& out) {
    std::span<const u8> b;
    if (!Bytes(4, field, b)) return false;
    out = ReadLe32(b.data());
    return true;
  }

 private:
  std::span<const u8> m_file;
  SaveReport& m_report;
  size_t m_pos = 0;
};

bool SelectorTakes(u8 selector, u8 cls) {
  if (selector == static_cast<u8>(SaveSelector::Game))
    return cls == static_cast<u8>(VariableClass::Game);
  if (selector == static_cast<u8>(SaveSelector::System))
    return cls == static_cast<u8>(VariableClass::System);
  return true;
}

// A stated unpacked size more than the stored bytes can produce is damage; refusing it first keeps
// a damaged field from asking for gigabytes.
bool Unpack(std::span<const u8> stored, u32 unpackedSize, std::vector<u8>& out) {
  if (unpackedSize > LzssCodec::MaxUnpackedSize(stored.size())) return false;
  std::optional<std::vector<u8>> data = LzssCodec::Decode(stored, unpackedSize);
  if (!data) return false;
  out = std::move(*data);
  return true;
}

// Matches the records with the variable table as a load does.
void ReadRecords(SaveReport& report, const MainModuleFile& game, u32 dataOffset) {
  const std::vector<u8>& data = report.data;
  // Offsets are file offsets when the data are stored as they are.
  auto fail = [&](size_t pos, std::string what) {
    report.problem = report.unpackedSize == 0
                         ? Problem(static_cast<u32>(dataOffset + pos), std::move(what))
                         : SaveProblem{static_cast<u32>(pos), true, std::move(what)};
  };
  report.variablesKnown = true;
  size_t pos = 0;
  for (size_t i = 0; i < game.variables.size(); ++i) {
    const VariableRecord& v = game.variables[i];
    if (!SelectorTakes(report.selector, v.cls) || (v.kind != kValue && v.kind != kString))
      continue;
    const std::string name = "var" + std::to_string(i);
    if (pos >= data.size()) {
      return fail(pos, "the records end before " + name);
    }
    if (data[pos] != v.kind) {
      return fail(pos, "the record for " + name + " has kind " + std::to_string(data[pos]) +
                           ", the game's variable kind " + std::to_string(v.kind));
    }
    const size_t start = pos++;
    size_t length = v.size;
    if (v.kind == kString) {
      if (data.size() - pos < 2) return fail(start, "the record for " + name + " is cut short");
      length = ReadLe16(data.data() + pos);
      pos += 2;
    }
    if (data.size() - pos < length) return fail(start, "the record for " + name + " is cut short");
    SavedVariable saved;
    saved.index = static_cast<u32>(i);
    saved.kind = v.kind;
    saved.cls = v.cls;
    std::span<const u8> bytes(data.data() + pos, length);
    if (v.kind == kString) {
      // The text up to its terminator, as a load copies it.
      const void* zero = std::memchr(bytes.data(), 0, bytes.size());
      if (zero) bytes = bytes.first(static_cast<const u8*>(zero) - bytes.data());
    }
    saved.bytes.assign(bytes.begin(), bytes.end());
    report.variables.push_back(std::move(saved));
    pos += length;
  }
  report.trailingBytes = static_cast<u32>(data.size() - pos);
}

void ReadSavedGame(std::span<const u8> file, const MainModuleFile* game, SaveReport& report) {
  FieldReader r(file, report);
  u8 blockLength = 0, textLength = 0;
  std::span<const u8> block, text, stored;
  if (!r.U32("the stored data size", report.storedSize) ||
      !r.U32("the unpacked data size", report.unpackedSize) ||
      !r.U8("the header block length", blockLength) ||
      !r.Bytes(blockLength, "the header block", block) ||
      !r.U8("the header text length", textLength) ||
      !r.Bytes(textLength, "the header text", text)) {
    return;
  }
  report.headerBlock.assign(block.begin(), block.end());
  if (textLength > 0) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    if (zero) text = text.first(static_cast<const u8*>(zero) - text.data());
    report.headerText.emplace(text.begin(), text.end());
  }
  if (!r.U8("the selector", report.selector)) return;
  const u32 checksumOffset = static_cast<u32>(r.Pos());
  if (!r.U8("the checksum", report.checksum)) return;
  report.kind = report.selector == static_cast<u8>(SaveSelector::Game)     ? SaveFileKind::SavedGame
                : report.selector == static_cast<u8>(SaveSelector::System) ? SaveFileKind::SystemData
                                                                            : SaveFileKind::AllVariables;
  const u32 dataOffset = static_cast<u32>(r.Pos());
  if (!r.Bytes(report.storedSize, "the data", stored)) return;
  const u8 sum = SaveChecksum(stored);
  if (sum != report.checksum) {
    char what[96];
    std::snprintf(what, sizeof what, "the checksum is 0x%02x but the data sum to 0x%02x",
                  report.checksum, sum);
    report.problem = Problem(checksumOffset, what);
    return;
  }
  if (report.unpackedSize == 0) {
    report.data.assign(stored.begin(), stored.end());
  } else if (!Unpack(stored, report.unpackedSize, report.data)) {
    report.problem = Problem(dataOffset, "the compressed data do not unpack to " +
                                             Count(report.unpackedSize, "byte", "bytes"));
    return;
  }
  if (game) ReadRecords(report, *game, dataOffset);
}

void ReadLog(std::span<const u8> file, const MainModuleFile* game, SaveReport& report) {
  report.kind = SaveFileKind::ReadLog;
  FieldReader r(file, report);
  std::span<const u8> magic, rest;
  if (!r.Bytes(4, "the magic", magic) || !r.U32("the stored data size", report.storedSize) ||
      !r.U32("the unpacked data size", report.unpackedSize) ||
      !r.U32("the bit count", report.bitCount)) {
    return;
  }
  if (report.bitCount > kMaxReadBits) {
    report.problem = Problem(12, "a bit count of " + std::to_string(report.bitCount) +
                                     " is more than any script has");
    return;
  }
  const u32 needed = (report.bitCount + 7) / 8;
  rest = file.subspan(kReadLogHeaderSize);
  if (report.unpackedSize == 0) {
    if (!r.Bytes(needed, "the log's bytes", rest)) return;
    report.data.assign(rest.begin(), rest.end());
  } else {
    if (report.unpackedSize < needed) {
      report.problem = Problem(8, "the unpacked size of " + std::to_string(report.unpackedSize) +
                                      " holds fewer bytes than the bit count needs (" +
                                      std::to_string(needed) + ")");
      return;
    }
    if (!Unpack(rest, report.unpackedSize, report.data)) {
      report.problem = Problem(kReadLogHeaderSize, "the compressed data do not unpack to " +
                                                       Count(report.unpackedSize, "byte", "bytes"));
      return;
    }
    report.data.resize(needed);
  }
  for (u32 bit = 0; bit < report.bitCount; ++bit)
    if ((report.data[bit / 8] >> (bit % 8)) & 1) ++report.setBits;
  if (!game) return;

  // Each module's bits run up to the next module's first bit.
  std::vector<const ModuleNameEntry*> entries;
  for (const ModuleNameEntry& e : game->names) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return a->firstReadBit < b->firstReadBit;
  });
  for (size_t i = 0; i < entries.size(); ++i) {
    ReadModule m;
    m.name = Cp932ToUtf8Lossy(entries[i]->Name());
    m.firstBit = entries[i]->firstReadBit;
    u32 end = report.bitCount;
    for (size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[j]->firstReadBit > m.firstBit) {
        end = std::min(end, entries[j]->firstReadBit);
        break;
      }
    }
    m.bitCount = end > m.firstBit ? end - m.firstBit : 0;
    for (u32 bit = m.firstBit; bit < m.firstBit + m.bitCount; ++bit)
      if ((report.data[bit / 8] >> (bit % 8)) & 1) m.readKeys.push_back(bit - m.firstBit);
    report.modules.push_back(std::move(m));
  }
  if (report.bitCount != game->readBitCount) {
    report.problem = Problem(12, "the log has " + std::to_string(report.bitCount) +
                                     " bits and the game's script " +
                                     std::to_string(game->readBitCount) +
                                     ": it belongs to another version and would not load");
  }
}

// ---- Printing.

std::string Hex(std::span<const u8> bytes) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i) out += ' ';
    out += two;
  }
  return out;
}

// UTF-8 text quoted, with control characters escaped.
std::string Escaped(const std::string& utf8, bool json) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, json ? "\\u%04x" : "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Text decoded from Shift-JIS, quoted.
std::string Quoted(std::span<const u8> sjis, bool json) {
  return Escaped(
      Cp932ToUtf8Lossy(std::string_view(reinterpret_cast<const char*>(sjis.data()), sjis.size())),
      json);
}

// A value as a number when it has the size of one.
std::optional<long long> Number(std::span<const u8> bytes) {
  switch (bytes.size()) {
    case 1:
      return bytes[0];
    case 2:
      return static_cast<s16>(ReadLe16(bytes.data()));
    case 4:
      return static_cast<s32>(ReadLe32(bytes.data()));
    default:
      return std::nullopt;
  }
}

std::string ValueText(const SavedVariable& v) {
  if (v.kind == kString) return Quoted(v.bytes, false);
  if (std::optional<long long> n = Number(v.bytes)) return std::to_string(*n);
  return v.bytes.empty() ? "(no bytes)" : Hex(v.bytes);
}

const char* KindName(SaveFileKind kind) {
  switch (kind) {
    case SaveFileKind::SavedGame:
      return "saved game";
    case SaveFileKind::SystemData:
      return "system data";
    case SaveFileKind::AllVariables:
      return "saved variables of every class";
    case SaveFileKind::ReadLog:
      return "read-text log";
  }
  return "";
}

const char* KindWord(SaveFileKind kind) {
  switch (kind) {
    case SaveFileKind::SavedGame:
      return "saved-game";
    case SaveFileKind::SystemData:
      return "system-data";
    case SaveFileKind::AllVariables:
      return "all-variables";
    case SaveFileKind::ReadLog:
      return "read-log";
  }
  return "";
}

const char* ClassName(u8 cls) {
  switch (cls) {
    case 0:
      return "temporary";
    case 1:
      return "game";
    case 2:
      return "system";
    default:
      return "other";
  }
}

std::string Name(const SavedVariable& v) {
  return "var" + std::to_string(v.index);
}

std::string ProblemText(const SaveProblem& p) {
  return (p.inData ? "at byte " + std::to_string(p.offset) + " of the unpacked data: "
                   : "at byte " + std::to_string(p.offset) + ": ") +
         p.what;
}

std::string Keys(const std::vector<u32>& keys) {
  std::string out;
  for (u32 k : keys) {
    if (!out.empty()) out += ' ';
    out += std::to_string(k);
  }
  return out;
}

std::string JsonString(const std::string& utf8) {
  return Escaped(utf8, true);
}

}  // namespace

SaveReport ReadSaveReport(std::span<const u8> file, const MainModuleFile* game) {
  SaveReport report;
  report.fileSize = static_cast<u32>(std::min<size_t>(file.size(), 0xFFFFFFFFu));
  // A file that starts as a log does, or is a piece of its magic, is read as one.
  const size_t head = std::min<size_t>(file.size(), 4);
  const bool log = file.size() > 0 && std::memcmp(file.data(), kReadLogMagic, head) == 0;
  if (log) {
    ReadLog(file, game, report);
  } else {
    ReadSavedGame(file, game, report);
  }
  return report;
}

std::string SaveReportText(const SaveReport& r, const std::string& fileName) {
  std::string out = fileName + ": " + KindName(r.kind) + ", " +
                    Count(r.fileSize, "byte", "bytes") + "\n";
  auto field = [&](const char* name, const std::string& value) {
    std::string line = std::string("  ") + name;
    line.resize(18, ' ');
    out += line + value + "\n";
  };
  const std::string stored = std::to_string(r.storedSize) +
                             (r.unpackedSize ? " (compressed from " +
                                                   std::to_string(r.unpackedSize) + ")"
                                             : " (as is)");
  if (r.kind == SaveFileKind::ReadLog) {
    field("stored size", stored);
    field("bits", std::to_string(r.bitCount) + (r.data.empty() && r.bitCount ? "" : ", " +
                  std::to_string(r.setBits) + " read"));
    for (const ReadModule& m : r.modules) {
      std::string line = "  " + m.name + ": bits " + std::to_string(m.firstBit) + "-" +
                         std::to_string(m.firstBit + m.bitCount) + ", " +
                         std::to_string(m.readKeys.size()) + " of " +
                         std::to_string(m.bitCount) + " read";
      if (!m.readKeys.empty()) line += ": messages " + Keys(m.readKeys);
      out += line + "\n";
    }
  } else {
    field("stored size", stored);
    field("header block",
          r.headerBlock.empty() ? "none" : Count(r.headerBlock.size(), "byte", "bytes") + ": " +
                                               Hex(r.headerBlock));
    field("header text", r.headerText ? Quoted(*r.headerText, false) : "none");
    field("selector", std::to_string(r.selector));
    char sum[8];
    std::snprintf(sum, sizeof sum, "0x%02x", r.checksum);
    field("checksum", sum);
    if (r.variablesKnown) {
      out += "variables (" + std::to_string(r.variables.size()) + "):\n";
      for (const SavedVariable& v : r.variables) {
        std::string line = "  " + Name(v);
        line.resize(10, ' ');
        line += v.kind == kString ? "string " : "value  ";
        line += std::string(ClassName(v.cls));
        line.resize(27, ' ');
        if (v.kind == kValue) line += std::to_string(v.bytes.size()) + "B  ";
        out += line + ValueText(v) + "\n";
      }
      if (r.trailingBytes)
        out += "  " + Count(r.trailingBytes, "byte", "bytes") +
               " after the last record (a load ignores them)\n";
    } else if (!r.problem && !r.data.empty()) {
      out += "  " + Count(r.data.size(), "byte", "bytes") +
             " of records; give --game GAME_DIR to read them as variables\n";
    }
  }
  if (r.problem) out += "damaged " + ProblemText(*r.problem) + "\n";
  return out;
}

std::string SaveReportJson(const SaveReport& r, const std::string& fileName) {
  std::string out = "{\n  \"file\": " + JsonString(fileName) + ",\n  \"type\": \"" +
                    KindWord(r.kind) + "\",\n  \"size\": " + std::to_string(r.fileSize) +
                    ",\n  \"storedSize\": " + std::to_string(r.storedSize) +
                    ",\n  \"unpackedSize\": " + std::to_string(r.unpackedSize);
  if (r.kind == SaveFileKind::ReadLog) {
    out += ",\n  \"bitCount\": " + std::to_string(r.bitCount) +
           ",\n  \"readBits\": " + std::to_string(r.setBits);
    if (!r.modules.empty()) {
      out += ",\n  \"modules\": [";
      for (size_t i = 0; i < r.modules.size(); ++i) {
        const ReadModule& m = r.modules[i];
        std::string keys;
        for (u32 k : m.readKeys) keys += (keys.empty() ? "" : ", ") + std::to_string(k);
        out += std::string(i ? "," : "") + "\n    {\"name\": " + JsonString(m.name) +
               ", \"firstBit\": " + std::to_string(m.firstBit) +
               ", \"bits\": " + std::to_string(m.bitCount) + ", \"read\": [" + keys + "]}";
      }
      out += "\n  ]";
    }
  } else {
    out += ",\n  \"headerBlock\": \"" + Hex(r.headerBlock) + "\",\n  \"headerText\": " +
           (r.headerText ? Quoted(*r.headerText, true) : "null") +
           ",\n  \"selector\": " + std::to_string(r.selector) +
           ",\n  \"checksum\": " + std::to_string(r.checksum);
    if (r.variablesKnown) {
      out += ",\n  \"variables\": [";
      for (size_t i = 0; i < r.variables.size(); ++i) {
        const SavedVariable& v = r.variables[i];
        out += std::string(i ? "," : "") + "\n    {\"name\": \"" + Name(v) + "\", \"kind\": \"" +
               (v.kind == kString ? "string" : "value") + "\", \"class\": \"" + ClassName(v.cls) +
               "\"";
        if (v.kind == kString) {
          out += ", \"value\": " + Quoted(v.bytes, true);
        } else {
          out += ", \"size\": " + std::to_string(v.bytes.size()) + ", \"bytes\": \"" +
                 Hex(v.bytes) + "\"";
          if (std::optional<long long> n = Number(v.bytes))
            out += ", \"value\": " + std::to_string(*n);
        }
        out += "}";
      }
      out += "\n  ],\n  \"trailingBytes\": " + std::to_string(r.trailingBytes);
    }
  }
  if (r.problem) {
    out += ",\n  \"problem\": {\"offset\": " + std::to_string(r.problem->offset) +
           ", \"inUnpackedData\": " + (r.problem->inData ? "true" : "false") +
           ", \"what\": " + JsonString(r.problem->what) + "}";
  }
  return out + "\n}\n";
}

std::string SaveReportDiff(const SaveReport& a, const SaveReport& b) {
  std::string out;
  auto changed = [&](const std::string& what, const std::string& from, const std::string& to) {
    if (from != to) out += what + ": " + from + " -> " + to + "\n";
  };
  changed("type", KindName(a.kind), KindName(b.kind));
  if (a.kind == SaveFileKind::ReadLog || b.kind == SaveFileKind::ReadLog) {
    if (a.kind != b.kind) return out;
    changed("bits", std::to_string(a.bitCount), std::to_string(b.bitCount));
    if (!a.modules.empty() && a.modules.size() == b.modules.size()) {
      for (size_t i = 0; i < a.modules.size(); ++i) {
        const ReadModule& ma = a.modules[i];
        const ReadModule& mb = b.modules[i];
        std::vector<u32> gained, lost;
        std::set_difference(mb.readKeys.begin(), mb.readKeys.end(), ma.readKeys.begin(),
                            ma.readKeys.end(), std::back_inserter(gained));
        std::set_difference(ma.readKeys.begin(), ma.readKeys.end(), mb.readKeys.begin(),
                            mb.readKeys.end(), std::back_inserter(lost));
        if (!gained.empty()) out += mb.name + ": read now: messages " + Keys(gained) + "\n";
        if (!lost.empty()) out += mb.name + ": no longer read: messages " + Keys(lost) + "\n";
      }
      return out;
    }
    std::vector<u32> gained, lost;
    const size_t bits = std::max(a.data.size(), b.data.size()) * 8;
    for (size_t bit = 0; bit < bits; ++bit) {
      const bool inA = bit / 8 < a.data.size() && ((a.data[bit / 8] >> (bit % 8)) & 1);
      const bool inB = bit / 8 < b.data.size() && ((b.data[bit / 8] >> (bit % 8)) & 1);
      if (inB && !inA) gained.push_back(static_cast<u32>(bit));
      if (inA && !inB) lost.push_back(static_cast<u32>(bit));
    }
    if (!gained.empty()) out += "read now: bits " + Keys(gained) + "\n";
    if (!lost.empty()) out += "no longer read: bits " + Keys(lost) + "\n";
    return out;
  }
  changed("header block", a.headerBlock.empty() ? "none" : Hex(a.headerBlock),
          b.headerBlock.empty() ? "none" : Hex(b.headerBlock));
  changed("header text", a.headerText ? Quoted(*a.headerText, false) : "none",
          b.headerText ? Quoted(*b.headerText, false) : "none");
  if (a.variablesKnown && b.variablesKnown) {
    size_t i = 0, j = 0;
    while (i < a.variables.size() || j < b.variables.size()) {
      const SavedVariable* va = i < a.variables.size() ? &a.variables[i] : nullptr;
      const SavedVariable* vb = j < b.variables.size() ? &b.variables[j] : nullptr;
      if (va && vb && va->index == vb->index) {
        if (va->bytes != vb->bytes) changed(Name(*va), ValueText(*va), ValueText(*vb));
        ++i, ++j;
      } else if (va && (!vb || va->index < vb->index)) {
        out += Name(*va) + ": only in the first file\n";
        ++i;
      } else {
        out += Name(*vb) + ": only in the second file\n";
        ++j;
      }
    }
    return out;
  }
  if (a.data != b.data) {
    const size_t common = std::min(a.data.size(), b.data.size());
    size_t k = 0;
    while (k < common && a.data[k] == b.data[k]) ++k;
    out += "records: " + Count(a.data.size(), "byte", "bytes") + " -> " +
           Count(b.data.size(), "byte", "bytes") + ", the first difference at byte " +
           std::to_string(k) + " (give --game GAME_DIR to name the variables)\n";
  }
  return out;
}

}  // namespace orb::tool
