#include "script/SavedGames.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "script/ModuleFile.h"
#include "script/SaveFile.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

// A string record's length is a u16 counting the terminator.
constexpr u32 kMaxRecordText = 0xFFFF - 1;

// Table entries hold kind and class as raw bytes, so comparisons are made on bytes; a value
// outside the enum simply matches none of its names.
constexpr u8 Kind(VariableKind kind) {
  return static_cast<u8>(kind);
}
constexpr u8 Class(VariableClass cls) {
  return static_cast<u8>(cls);
}

// The filter is the class plus one, which leaves 0 free to mean no filter. A value out of range
// also lets every class through, the opposite of what PassesKindMode does.
bool PassesClassFilter(u8 filter, u8 cls) {
  switch (filter) {
    case 1:
      return cls == Class(VariableClass::Temporary);
    case 2:
      return cls == Class(VariableClass::Game);
    case 3:
      return cls == Class(VariableClass::System);
    default:
      return true;
  }
}

// Mode 0 has to be dealt with first: mode - 1 is computed as an int, and -1 would match no kind.
// An unknown mode selects nothing, so the copying and clearing functions then leave every variable
// alone.
bool PassesKindMode(u8 mode, u8 kind) {
  if (mode == 0) return true;
  if (mode >= 4) return false;
  return kind == mode - 1;
}

// The classes a saved-game file of this selector holds.
bool SelectorTakes(u8 selector, u8 cls) {
  // WriteVariables and LoadGameImage both choose variables with this test and IsRecorded. If the
  // two ever chose differently, records would be matched with the wrong variables. The selector
  // may be a byte read from a file, hence the raw comparison and the fall-through for other
  // values.
  if (selector == static_cast<u8>(SaveSelector::Game)) return cls == Class(VariableClass::Game);
  if (selector == static_cast<u8>(SaveSelector::System)) return cls == Class(VariableClass::System);
  return true;
}

// Saved-game records exist for value and string variables; transient ones (and kinds this runtime
// does not know) are never written and never read.
bool IsRecorded(u8 kind) {
  return kind == Kind(VariableKind::Value) || kind == Kind(VariableKind::String);
}

// The bytes of a value variable, or nullptr when its range is not in script memory.
u8* ValueBytes(ScriptMemory& memory, const VariableEntry& entry) {
  return memory.Contains(entry.address, entry.size) ? memory.Host(entry.address) : nullptr;
}

// A string variable's characters and their room. Scripts can repoint a StringSlot, so the slot is
// followed as it is now, and a slot that leads outside script memory yields nothing.
struct StringRoom {
  // A host pointer, not a script address.
  u8* chars = nullptr;
  u32 room = 0;  // bytes reserved, the terminator included
};

// The entry's address is that of the slot, and the slot holds the script address of the
// characters. The room is the entry's size wherever the slot now points: a 16-byte string
// repointed elsewhere is still treated as 16 bytes there, and all 16 must lie in script memory.
std::optional<StringRoom> StringOf(ScriptMemory& memory, const VariableEntry& entry) {
  std::optional<u32> chars = memory.Read32(entry.address);
  if (!chars || !memory.Contains(*chars, entry.size)) return std::nullopt;
  return StringRoom{memory.Host(*chars), entry.size};
}

// The longest prefix of text no longer than limit bytes that does not end inside a two-byte
// character.
size_t ClipText(const u8* text, size_t length, size_t limit) {
  // The walk starts at the front because a trail byte can have the same value as a lead byte, so
  // the byte at the cut does not tell where a character begins. For the four bytes 82 A0 82 A2 and
  // a limit of 3, end moves to 2, the next step would reach 4, and 2 is returned.
  if (length <= limit) return length;
  size_t end = 0;
  while (end < limit) {
    const size_t step = IsSjisLeadByte(text[end]) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return end;
}

// The text of a string as it can be stored: up to its terminator, and never longer than its room
// leaves for one (a string that overran its room is cut where the terminator should have been).
std::span<const u8> TextOf(const StringRoom& s, size_t limit = 0xFFFFFFFFu) {
  // Without this, s.room - 1 below would wrap around to 0xFFFFFFFF.
  if (s.room == 0) return {};
  const void* zero = std::memchr(s.chars, 0, s.room);
  size_t length = zero ? static_cast<size_t>(static_cast<const u8*>(zero) - s.chars) : 0;
  // With a room of 8 and no zero in it, at most 7 bytes count as text, or 6 when the seventh is
  // the first half of a two-byte character.
  if (!zero) length = ClipText(s.chars, s.room, s.room - 1);
  return {s.chars, ClipText(s.chars, length, limit)};
}

// Stores text (up to its first zero byte) with a terminator, cut to the room the string has.
void WriteText(const StringRoom& s, std::span<const u8> text) {
  // A string without room cannot even take a terminator, and s.room - 1 would wrap.
  if (s.room == 0) return;
  const void* zero = std::memchr(text.data(), 0, text.size());
  size_t length =
      zero ? static_cast<size_t>(static_cast<const u8*>(zero) - text.data()) : text.size();
  // One byte is kept back for the terminator: a room of 8 takes up to 7 bytes of text. Longer text
  // is cut, not refused.
  length = ClipText(text.data(), length, s.room - 1);
  // Slots can be repointed, so both strings may share or overlap the same characters; memcpy would
  // not allow that.
  std::memmove(s.chars, text.data(), length);
  s.chars[length] = 0;
}

// One variable from one copy into another: a string as text, anything else as its bytes.
void CopyVariable(ScriptMemory& memory, const VariableEntry& from, const VariableEntry& to) {
  // Only the characters are copied, never the slot. A target slot that a script has repointed
  // stays so and receives the text at its present place.
  if (from.kind == Kind(VariableKind::String)) {
    std::optional<StringRoom> source = StringOf(memory, from);
    std::optional<StringRoom> target = StringOf(memory, to);
    if (source && target) WriteText(*target, TextOf(*source));
    return;
  }
  const u8* source = ValueBytes(memory, from);
  u8* target = ValueBytes(memory, to);
  // Values of different sizes are left alone rather than copied in part.
  if (source && target && from.size == to.size) std::memmove(target, source, from.size);
}

// Variables are paired by index. That works because BuildCopy makes the live, initial and snapshot
// tables from the same records in the same order; the addresses differ from copy to copy. The
// smaller count bounds the loop should one table be shorter.
void CopyCopy(ScriptEngine& engine, const DataCopy& from, const DataCopy& to, u8 classFilter,
              u8 kindMode) {
  const size_t count = std::min(from.variables.size(), to.variables.size());
  for (size_t i = 0; i < count; ++i) {
    const VariableEntry& v = from.variables[i];
    if (PassesClassFilter(classFilter, v.cls) && PassesKindMode(kindMode, v.kind)) {
      CopyVariable(engine.Memory(), v, to.variables[i]);
    }
  }
}

// Only a variable's exact start address matches, not one inside it. For a string that is the
// address of its slot, not of its characters.
std::optional<size_t> FindLiveVariable(const ScriptEngine& engine, u32 address) {
  const std::vector<VariableEntry>& table = engine.LiveCopy().variables;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].address == address) return i;
  }
  return std::nullopt;
}

// A header block variable: a value variable small enough for its field.
std::optional<size_t> HeaderBlockVariable(const ScriptEngine& engine, u32 address) {
  std::optional<size_t> index = FindLiveVariable(engine, address);
  if (!index) return std::nullopt;
  const VariableEntry& v = engine.LiveCopy().variables[*index];
  // The size must fit the header's one-byte length field; a larger variable is refused, not cut.
  if (v.kind != Kind(VariableKind::Value) || v.size > kMaxHeaderBlock) return std::nullopt;
  return index;
}

// The text's length is not checked here, since it matters only for saving: WriteVariables refuses
// a text too long for the header, while reading cuts the text to the variable's room.
std::optional<size_t> HeaderTextVariable(const ScriptEngine& engine, u32 address) {
  std::optional<size_t> index = FindLiveVariable(engine, address);
  if (!index || engine.LiveCopy().variables[*index].kind != Kind(VariableKind::String))
    return std::nullopt;
  return index;
}

// Writes a file through a temporary file, so a failure leaves the old one as it was. 0 when the
// file is in place.
u32 WriteWholeFile(ScriptEngine& engine, std::string_view name, std::span<const u8> head,
                   std::span<const u8> body) {
  // A string_view need not end in a zero, and CreateForWrite is given a C string.
  const std::string path(name);
  ResourceBuffer file;
  if (file.CreateForWrite(engine.Files(), path.c_str(), WriteMode::Replace) != 0) return 1;
  // A short write marks the file failed, and finishing it then leaves the old file in place.
  (void)file.Write(head.data(), static_cast<u32>(head.size()));
  if (!body.empty()) (void)file.Write(body.data(), static_cast<u32>(body.size()));
  return file.FinishWrite();
}

// Header variables are looked up and read in the live copy even when the records come from the
// snapshot, so a save can carry a current caption over older variable values. They are checked
// before anything is packed or written.
SaveGameResult WriteVariables(ScriptEngine& engine, std::optional<std::string_view> name,
                              SaveSelector selector, u32 blockVariable, u32 textVariable,
                              SaveSource source) {
  ScriptMemory& memory = engine.Memory();
  const std::vector<VariableEntry>& live = engine.LiveCopy().variables;

  // block refers directly to script memory until SaveFileHeader builds the header from it; text is
  // a copy because a terminator has to be appended.
  std::span<const u8> block;
  std::vector<u8> text;
  if (blockVariable != 0) {
    std::optional<size_t> index = HeaderBlockVariable(engine, blockVariable);
    if (!index) return SaveGameResult::BadHeaderVariable;
    const u8* bytes = ValueBytes(memory, live[*index]);
    if (!bytes) return SaveGameResult::BadHeaderVariable;
    block = {bytes, live[*index].size};
  }
  if (textVariable != 0) {
    std::optional<size_t> index = HeaderTextVariable(engine, textVariable);
    if (!index) return SaveGameResult::BadHeaderVariable;
    std::optional<StringRoom> s = StringOf(memory, live[*index]);
    if (!s) return SaveGameResult::BadHeaderVariable;
    std::span<const u8> chars = TextOf(*s);
    // 254 bytes of text and the terminator just fit the 255 allowed; 255 bytes of text are
    // refused.
    if (chars.size() + 1 > kMaxHeaderText) return SaveGameResult::BadHeaderVariable;
    text.assign(chars.begin(), chars.end());
    text.push_back(0);
  }
  if (!name) return SaveGameResult::NoFile;

  const std::vector<VariableEntry>& table =
      source == SaveSource::Snapshot ? engine.SnapshotCopy().variables : live;
  const u8 selectorByte = static_cast<u8>(selector);
  auto selected = [&](const VariableEntry& v) {
    return SelectorTakes(selectorByte, v.cls) && IsRecorded(v.kind);
  };

  // This pass must count exactly what the second one writes, as the buffer has no slack. A value
  // takes its kind byte and its bytes; a string takes its kind, a two-byte length, its text and a
  // terminator. A 4-byte value and the string "abc" make 5 + 7 = 12 bytes. A string that cannot be
  // reached counts as empty, 4 bytes. The sum is a u64 so that it cannot wrap before the limit is
  // tested.
  u64 total = 0;
  for (const VariableEntry& v : table) {
    if (!selected(v)) continue;
    if (v.kind == Kind(VariableKind::Value)) {
      total += u64{v.size} + 1;
    } else {
      std::optional<StringRoom> s = StringOf(memory, v);
      total += (s ? TextOf(*s, kMaxRecordText).size() : 0) + 4;
    }
  }
  // Each record has at least its kind byte, so 0 means that no variable was selected. Empty
  // strings and zero values still make a file.
  if (total == 0) return SaveGameResult::NothingToSave;
  // The stored size is a u32 field.
  if (total > 0xFFFFFFFFu) return SaveGameResult::OutOfMemory;
  // The nothrow form turns a failed allocation into a result instead of an exception.
  std::unique_ptr<u8[]> data(new (std::nothrow) u8[total]);
  if (!data) return SaveGameResult::OutOfMemory;

  u8* p = data.get();
  for (const VariableEntry& v : table) {
    if (!selected(v)) continue;
    *p++ = v.kind;
    if (v.kind == Kind(VariableKind::Value)) {
      if (const u8* bytes = ValueBytes(memory, v)) {
        std::memcpy(p, bytes, v.size);
      } else {
        // A value out of reach is still written, as zeros: dropping its record would shift all
        // that follow against the table.
        std::memset(p, 0, v.size);
      }
      p += v.size;
    } else {
      std::optional<StringRoom> s = StringOf(memory, v);
      std::span<const u8> chars = s ? TextOf(*s, kMaxRecordText) : std::span<const u8>();
      // kMaxRecordText is 65534, so the length with its terminator is at most 65535 and the cast
      // loses nothing.
      WriteLe16(p, static_cast<u16>(chars.size() + 1));
      p += 2;
      if (!chars.empty()) std::memcpy(p, chars.data(), chars.size());
      p += chars.size();
      *p++ = 0;
    }
  }

  // packed.bytes may refer to data itself, so data has to stay allocated until the file is
  // written. The header comes after packing because it holds the packed size and checksum.
  PackedData packed = PackData(std::span<const u8>(data.get(), total));
  std::vector<u8> head = SaveFileHeader(block, text, selectorByte, packed);
  if (WriteWholeFile(engine, *name, head, packed.bytes) != 0) return SaveGameResult::NoFile;
  return SaveGameResult::Saved;
}

// Only the reading functions fall back on the system data file; SaveGame answers a missing name
// with NoFile, so it cannot overwrite that file by omission.
std::optional<std::string> FileNameOrSystemFile(ScriptEngine& engine,
                                                std::optional<std::string_view> name) {
  if (name) return std::string(*name);
  if (engine.SystemDataFileName()) return *engine.SystemDataFileName();
  return std::nullopt;
}

bool LoadWholeFile(ScriptEngine& engine, const std::string& name, ResourceBuffer& file) {
  const LoadResult loaded = file.Load(engine.Files(), name.c_str());
  // A save that is not there is an empty slot; one that is there and does not read is news.
  if (loaded != LoadResult::Loaded && !file.Absent()) ReportProblem(file.Failure());
  return loaded == LoadResult::Loaded;
}


}  // namespace

void ResetVariables(ScriptEngine& engine, u8 classFilter, u8 kindMode) {
  CopyCopy(engine, engine.InitialCopy(), engine.LiveCopy(), classFilter, kindMode);
}

// Variables the filters reject keep their earlier snapshot values, so a snapshot can be built up
// over several calls.
void StoreSnapshot(ScriptEngine& engine, u8 classFilter, u8 kindMode) {
  CopyCopy(engine, engine.LiveCopy(), engine.SnapshotCopy(), classFilter, kindMode);
}

// The snapshot copy starts out built from the main module's data, so there is something to restore
// even before the first StoreSnapshot.
void RestoreSnapshot(ScriptEngine& engine, u8 classFilter, u8 kindMode) {
  CopyCopy(engine, engine.SnapshotCopy(), engine.LiveCopy(), classFilter, kindMode);
}

void ClearVariables(ScriptEngine& engine, u8 classFilter, u8 kindMode) {
  ScriptMemory& memory = engine.Memory();
  for (const VariableEntry& v : engine.LiveCopy().variables) {
    if (!PassesClassFilter(classFilter, v.cls) || !PassesKindMode(kindMode, v.kind)) continue;
    if (v.kind == Kind(VariableKind::String)) {
      std::optional<StringRoom> s = StringOf(memory, v);
      // One zero makes the string empty. The bytes after it remain in memory, but TextOf stops at
      // the zero, so they are neither copied nor saved.
      if (s && s->room > 0) s->chars[0] = 0;
    } else if (u8* bytes = ValueBytes(memory, v)) {
      std::memset(bytes, 0, v.size);
    }
  }
}

// The address is looked up in the live table and the index then used in the snapshot, whose
// variables have addresses of their own. True means the variable exists; CopyVariable still skips
// one whose memory cannot be reached.
bool StoreSnapshotVariable(ScriptEngine& engine, u32 variableAddress) {
  std::optional<size_t> index = FindLiveVariable(engine, variableAddress);
  if (!index || *index >= engine.SnapshotCopy().variables.size()) return false;
  CopyVariable(engine.Memory(), engine.LiveCopy().variables[*index],
               engine.SnapshotCopy().variables[*index]);
  return true;
}

SaveGameResult SaveGame(ScriptEngine& engine, std::optional<std::string_view> name,
                        u32 blockVariable, u32 textVariable, SaveSource source) {
  return WriteVariables(engine, name, SaveSelector::Game, blockVariable, textVariable, source);
}

ReadSaveHeaderResult ReadSaveHeaderImage(ScriptEngine& engine, std::span<const u8> file,
                                         u32 blockVariable, u32 textVariable) {
  std::optional<size_t> blockIndex;
  std::optional<size_t> textIndex;
  if (blockVariable != 0 && !(blockIndex = HeaderBlockVariable(engine, blockVariable)))
    return ReadSaveHeaderResult::BadVariable;
  if (textVariable != 0 && !(textIndex = HeaderTextVariable(engine, textVariable)))
    return ReadSaveHeaderResult::BadVariable;

  // Only the header is parsed. The checksum and the records are not looked at, so a list of saves
  // can show the header of a file whose data would not load.
  std::optional<SaveHeaderView> header = ParseSaveHeader(file);
  if (!header) return ReadSaveHeaderResult::HeaderMissing;
  ScriptMemory& memory = engine.Memory();
  const std::vector<VariableEntry>& live = engine.LiveCopy().variables;

  // Everything is checked before either variable changes.
  u8* blockBytes = nullptr;
  std::optional<StringRoom> textRoom;
  if (blockIndex) {
    if (header->block.empty()) return ReadSaveHeaderResult::HeaderMissing;
    // A block larger than the variable is refused. A smaller one is accepted and fills only the
    // front: 8 stored bytes read into a 12-byte variable leave its last 4 as they were.
    if (header->block.size() > live[*blockIndex].size) return ReadSaveHeaderResult::BadVariable;
    blockBytes = ValueBytes(memory, live[*blockIndex]);
    if (!blockBytes) return ReadSaveHeaderResult::BadVariable;
  }
  if (textIndex) {
    // A stored text of just a terminator is not empty here; it counts as present and clears the
    // variable.
    if (header->text.empty()) return ReadSaveHeaderResult::HeaderMissing;
    textRoom = StringOf(memory, live[*textIndex]);
    if (!textRoom) return ReadSaveHeaderResult::BadVariable;
  }
  if (blockBytes) std::memcpy(blockBytes, header->block.data(), header->block.size());
  if (textRoom) WriteText(*textRoom, header->text);
  return ReadSaveHeaderResult::Read;
}

ReadSaveHeaderResult ReadSaveHeader(ScriptEngine& engine, std::optional<std::string_view> name,
                                    u32 blockVariable, u32 textVariable) {
  // Checked before the file is touched, so a bad variable is reported as such even when the file
  // is missing. ReadSaveHeaderImage looks the variables up again because it can also be called
  // directly.
  if ((blockVariable != 0 && !HeaderBlockVariable(engine, blockVariable)) ||
      (textVariable != 0 && !HeaderTextVariable(engine, textVariable))) {
    return ReadSaveHeaderResult::BadVariable;
  }
  std::optional<std::string> path = FileNameOrSystemFile(engine, name);
  ResourceBuffer file;
  if (!path || !LoadWholeFile(engine, *path, file)) return ReadSaveHeaderResult::NoFile;
  return ReadSaveHeaderImage(engine, std::span<const u8>(file.Data(), file.Size()), blockVariable,
                             textVariable);
}

// The file's own selector decides which classes are loaded, not the caller: given a system data
// file, this sets the system variables. Values go to the live copy, whichever copy they were saved
// from.
LoadGameResult LoadGameImage(ScriptEngine& engine, std::span<const u8> file) {
  std::optional<SavedGameView> view = ParseSavedGame(file);
  if (!view) return LoadGameResult::BadData;
  std::optional<std::vector<u8>> data = UnpackSaveData(*view);
  if (!data) return LoadGameResult::BadData;

  // Every record is matched with its variable before any variable changes: a file that goes wrong
  // part way leaves the game untouched.
  struct Pending {
    // Points into the live table, which must not change until the records have been applied.
    const VariableEntry* variable;
    std::span<const u8> bytes;  // the value, or the stored text with its terminator
  };
  std::vector<Pending> pending;
  const std::span<const u8> records(*data);
  size_t pos = 0;
  // For a 4-byte value and the string "abc", the kind is at 0 and the value at 1 to 4, then the
  // second kind at 5, the length 4 at 6 and 7, and the text with its terminator at 8 to 11.
  for (const VariableEntry& v : engine.LiveCopy().variables) {
    if (!SelectorTakes(view->selector, v.cls) || !IsRecorded(v.kind)) continue;
    if (pos >= records.size() || records[pos] != v.kind) return LoadGameResult::BadData;
    ++pos;
    // Value records store no length; it comes from the table, so changing a variable's size in the
    // script changes the format of its saves. Strings carry their own length and may differ from
    // the room they now have.
    size_t length = v.size;
    if (v.kind == Kind(VariableKind::String)) {
      // pos never exceeds records.size(), so the subtraction cannot wrap, as a test of pos + 2 or
      // pos + length against the size might on overflow.
      if (records.size() - pos < 2) return LoadGameResult::BadData;
      length = ReadLe16(records.data() + pos);
      pos += 2;
    }
    if (records.size() - pos < length) return LoadGameResult::BadData;
    pending.push_back({&v, records.subspan(pos, length)});
    pos += length;
  }

  ScriptMemory& memory = engine.Memory();
  // From here on the load counts as done. A variable whose memory cannot be reached is passed
  // over, and text too long for its room is cut.
  for (const Pending& p : pending) {
    if (p.variable->kind == Kind(VariableKind::String)) {
      if (std::optional<StringRoom> s = StringOf(memory, *p.variable)) WriteText(*s, p.bytes);
    } else if (u8* bytes = ValueBytes(memory, *p.variable)) {
      // The stored bytes are exactly v.size long, the range ValueBytes has just checked.
      std::memcpy(bytes, p.bytes.data(), p.bytes.size());
    }
  }
  return LoadGameResult::Loaded;
}

LoadGameResult LoadGame(ScriptEngine& engine, std::optional<std::string_view> name) {
  std::optional<std::string> path = FileNameOrSystemFile(engine, name);
  ResourceBuffer file;
  if (!path || !LoadWholeFile(engine, *path, file)) return LoadGameResult::NoFile;
  const LoadGameResult result = LoadGameImage(engine, std::span<const u8>(file.Data(), file.Size()));
  // LoadGameImage has no file name to report, so the message is made here.
  if (result == LoadGameResult::BadData) {
    ReportProblem(Cp932ToUtf8Lossy(*path) + ": a damaged save (too short, a wrong checksum, or " +
                  "records that do not match the game's variables); nothing was loaded");
  }
  return result;
}

SaveReadLogResult SaveReadLog(ScriptEngine& engine, std::string_view name) {
  const std::vector<u8>& log = engine.ReadTextLog();
  // Returns before any file is opened, so an existing log file stays as it is.
  if (log.empty()) return SaveReadLogResult::Empty;
  PackedData packed = PackData(log);
  std::vector<u8> head = ReadLogHeader(engine.ReadTextBitCount(), packed);
  if (WriteWholeFile(engine, name, head, packed.bytes) != 0) return SaveReadLogResult::NoFile;
  return SaveReadLogResult::Saved;
}

u32 SaveSystemData(ScriptEngine& engine) {
  bool wrote = false;
  if (const std::optional<std::string>& name = engine.SystemDataFileName()) {
    SaveGameResult result =
        WriteVariables(engine, *name, SaveSelector::System, 0, 0, SaveSource::Live);
    // Ends the call before the log is tried; a system file with no variables to hold, result 2,
    // does so as well.
    if (result != SaveGameResult::Saved) return static_cast<u32>(result);
    wrote = true;
  }
  if (const std::optional<std::string>& name = engine.ReadLogFileName()) {
    // From here the log's result alone is returned: 2 then means an empty log, although the system
    // data may just have been written.
    return static_cast<u32>(SaveReadLog(engine, *name));
  }
  return wrote ? 0 : static_cast<u32>(SaveGameResult::NothingToSave);
}

LoadReadLogResult LoadReadLogImage(ScriptEngine& engine, std::span<const u8> file) {
  std::optional<ReadLogView> view = ParseReadLog(file);
  // The bit count is what ties a log to its script. With another count, bits would stand for
  // different messages.
  if (!view || view->bitCount != engine.ReadTextBitCount()) return LoadReadLogResult::BadFile;
  std::optional<std::vector<u8>> bytes = UnpackReadLog(*view);
  if (!bytes || bytes->size() != engine.ReadTextLog().size()) return LoadReadLogResult::BadFile;
  // The stored log replaces the one in memory and is not merged with it, so bits set since the
  // engine started are lost unless the file has them too.
  engine.ReadTextLog() = std::move(*bytes);
  return LoadReadLogResult::Loaded;
}

LoadReadLogResult LoadReadLog(ScriptEngine& engine) {
  const std::optional<std::string>& name = engine.ReadLogFileName();
  ResourceBuffer file;
  if (!name || !LoadWholeFile(engine, *name, file)) return LoadReadLogResult::NoFile;
  const LoadReadLogResult result =
      LoadReadLogImage(engine, std::span<const u8>(file.Data(), file.Size()));
  if (result != LoadReadLogResult::Loaded) {
    ReportProblem(Cp932ToUtf8Lossy(*name) + ": a read-text log that is damaged or belongs to another version of the script; not loaded");
  }
  return result;
}

// Must run while the live copy is still allocated, since the values are read from script memory;
// the engine's destructor calls it before FreeCopy. Unlike SaveSystemData, it writes the log even
// when the system data could not be written.
void WriteSystemFilesAtExit(ScriptEngine& engine) {
  if (const std::optional<std::string>& name = engine.SystemDataFileName()) {
    (void)WriteVariables(engine, *name, SaveSelector::System, 0, 0, SaveSource::Live);
  }
  if (const std::optional<std::string>& name = engine.ReadLogFileName()) {
    (void)SaveReadLog(engine, *name);
  }
}

// The read-text log.

bool TestReadBit(const ScriptEngine& engine, u32 bit) {
  // The byte check below is not enough on its own: with a count of 10 the log has two bytes, and
  // bit 12 would fall in the second without belonging to any message.
  if (bit >= engine.ReadTextBitCount()) return false;
  const std::vector<u8>& log = engine.ReadTextLog();
  // Bits count from the lowest of each byte: bit 13 is in byte 1 under the mask 0x20.
  return bit / 8 < log.size() && (log[bit / 8] >> (bit % 8)) & 1;
}

void SetReadBit(ScriptEngine& engine, u32 bit) {
  std::vector<u8>& log = engine.ReadTextLog();
  if (bit >= engine.ReadTextBitCount() || bit / 8 >= log.size()) return;
  log[bit / 8] = static_cast<u8>(log[bit / 8] | (1u << (bit % 8)));
}

// With a first read bit of 200, message number 0x10005 is reduced to 5 and gives bit 205.
std::optional<u32> ReadBitIndex(const ScriptEngine& engine, ReadBitBase base, u32 messageNumber) {
  const std::vector<ModuleName>& names = engine.ModuleNames();
  u64 entry;
  if (base == ReadBitBase::RunningModule) {
    if (engine.ModuleIndexStack().empty()) return std::nullopt;
    // The stack holds indexes into the module name table; LoadMain pushes 0 for the main module,
    // and PopModule takes the top one off.
    entry = engine.ModuleIndexStack().back();
  } else {
    if (names.empty()) return std::nullopt;
    entry = names.size() - 1;
  }
  if (entry >= names.size()) return std::nullopt;
  // Added as u64 so that a large first bit cannot wrap to a small, valid-looking index.
  const u64 bit = u64{messageNumber & 0xFFFF} + names[entry].firstReadBit;
  if (bit >= engine.ReadTextBitCount()) return std::nullopt;
  return static_cast<u32>(bit);
}

bool TestReadBit(const ScriptEngine& engine, ReadBitBase base, u32 messageNumber) {
  std::optional<u32> bit = ReadBitIndex(engine, base, messageNumber);
  return bit && TestReadBit(engine, *bit);
}

// A message has to be marked with the same base it is tested with; another base may lead to a
// different bit.
void SetReadBit(ScriptEngine& engine, ReadBitBase base, u32 messageNumber) {
  if (std::optional<u32> bit = ReadBitIndex(engine, base, messageNumber)) SetReadBit(engine, *bit);
}

// The system functions: each reads its argument block and hands the result on unchanged. After a
// failed argument read the machine has its fault and the result is not used.

}  // namespace orb
