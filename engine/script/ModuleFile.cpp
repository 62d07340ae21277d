#include "script/ModuleFile.h"

#include <cstring>

#include "common/ByteVector.h"

namespace orb {
namespace {

// A cursor over the file bytes that refuses to read past the end.
class Reader {
 public:
  Reader(std::span<const u8> bytes, ParseError* error) : m_bytes(bytes), m_error(error) {}

  bool U8(u8& out, const char* what) {
    if (!Need(1, what)) return false;
    out = m_bytes[m_pos++];
    return true;
  }
  bool U16(u16& out, const char* what) {
    if (!Need(2, what)) return false;
    out = ReadLe16(m_bytes.data() + m_pos);
    m_pos += 2;
    return true;
  }
  bool U32(u32& out, const char* what) {
    if (!Need(4, what)) return false;
    out = ReadLe32(m_bytes.data() + m_pos);
    m_pos += 4;
    return true;
  }
  // Hands out a pointer into the file bytes, not a copy, so it is valid just as long as those
  // bytes are.
  bool Bytes(size_t count, const u8*& out, const char* what) {
    if (!Need(count, what)) return false;
    out = m_bytes.data() + m_pos;
    m_pos += count;
    return true;
  }
  // Returns false so that a failing read can return it directly. Need runs before m_pos moves, so
  // for a short file the offset is the start of the field that did not fit.
  bool Fail(const std::string& what) {
    if (m_error) *m_error = {what, static_cast<u32>(m_pos)};
    return false;
  }
  size_t Position() const { return m_pos; }
  size_t Left() const { return m_bytes.size() - m_pos; }

 private:
  bool Need(size_t count, const char* what) {
    // Comparing with Left() instead of adding count to m_pos keeps a huge count from wrapping
    // around. It relies on m_pos never passing the end.
    if (count <= Left()) return true;
    return Fail(std::string("file ends inside ") + what);
  }

  std::span<const u8> m_bytes;
  ParseError* m_error;
  size_t m_pos = 0;
};

void PutU8(std::vector<u8>& out, u8 v) { out.push_back(v); }
void PutU16(std::vector<u8>& out, u16 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}
void PutU32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
void PutBytes(std::vector<u8>& out, const void* p, size_t n) {
  AppendBytes(out, p, n);
}

// The magic arrays hold four characters and no terminating zero, so they are compared as raw
// bytes. The size test comes first because memcmp would read past a shorter input.
bool HasMagic(std::span<const u8> bytes, const char (&magic)[4]) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

}  // namespace

std::string ModuleNameEntry::Name() const {
  size_t nul = stored.find('\0');
  return nul == std::string::npos ? stored : stored.substr(0, nul);
}

ModuleFileType DetectModuleFile(std::span<const u8> bytes) {
  if (HasMagic(bytes, kMainMagic)) return ModuleFileType::Main;
  if (HasMagic(bytes, kModuleMagic)) return ModuleFileType::Module;
  if (HasMagic(bytes, kLibraryMagic)) return ModuleFileType::Library;
  return ModuleFileType::Unknown;
}

std::optional<MainModuleFile> ParseMainModule(std::span<const u8> bytes, ParseError* error) {
  Reader r(bytes, error);
  if (!HasMagic(bytes, kMainMagic)) {
    r.Fail("not a main module file (magic is not SOB1)");
    return std::nullopt;
  }
  MainModuleFile file;
  const u8* p = nullptr;
  u16 moduleCount = 0;
  // The second call overwrites p, so the copy below takes the six header bytes and not the magic.
  if (!r.Bytes(4, p, "the magic") || !r.Bytes(6, p, "the header")) return std::nullopt;
  std::memcpy(file.unread.data(), p, 6);
  if (!r.U16(moduleCount, "the module count") || !r.U32(file.readBitCount, "the read-text bit count"))
    return std::nullopt;
  // A 16-bit count reserves at most 65535 entries, so it needs no check against the file size
  // first.
  file.names.reserve(moduleCount);
  for (u32 i = 0; i < moduleCount; ++i) {
    u8 length = 0;
    ModuleNameEntry entry;
    // The U32 read leaves p alone, so p still points at the name bytes when they are stored below.
    // A length of 0 gives an entry with no stored bytes.
    if (!r.U8(length, "the module name table") || !r.Bytes(length, p, "the module name table") ||
        !r.U32(entry.firstReadBit, "the module name table"))
      return std::nullopt;
    entry.stored.assign(reinterpret_cast<const char*>(p), length);
    file.names.push_back(std::move(entry));
  }
  u32 dataSize = 0;
  if (!r.U32(dataSize, "the data block size") || !r.Bytes(dataSize, p, "the data block"))
    return std::nullopt;
  file.data.assign(p, p + dataSize);

  u32 variableCount = 0;
  if (!r.U32(variableCount, "the variable count")) return std::nullopt;
  // A record takes 1 + 1 + 4 + 4 = 10 bytes; with 25 bytes left, a count of 2 passes and 3 fails.
  // Testing before the resize keeps a damaged count from causing a huge allocation, and it is why
  // the loop can ignore the read results.
  if (variableCount > r.Left() / 10) {
    r.Fail("the variable count " + std::to_string(variableCount) + " exceeds the file");
    return std::nullopt;
  }
  file.variables.resize(variableCount);
  for (u32 i = 0; i < variableCount; ++i) {
    VariableRecord& v = file.variables[i];
    r.U8(v.kind, "");
    r.U8(v.cls, "");
    r.U32(v.offset, "");
    r.U32(v.size, "");
    // A string needs at least one byte for its terminator inside the block.
    u64 need = u64{v.offset} + (v.kind == static_cast<u8>(VariableKind::String) && v.size == 0 ? 1 : v.size);
    // The sum is 64-bit because offset 0xFFFFFFFF plus size 2 would wrap to 1 in 32 bits and pass.
    // In a 16-byte block, an empty variable at offset 16 is accepted unless it is a String, which
    // then needs 17 bytes.
    if (need > dataSize) {
      r.Fail("variable " + std::to_string(i) + " lies outside the data block");
      return std::nullopt;
    }
  }
  u32 relocationCount = 0;
  if (!r.U32(relocationCount, "the data relocation count")) return std::nullopt;
  // Two 32-bit words make 8 bytes per relocation. As with the variables, this test has to precede
  // the resize and the unchecked reads.
  if (relocationCount > r.Left() / 8) {
    r.Fail("the data relocation count " + std::to_string(relocationCount) + " exceeds the file");
    return std::nullopt;
  }
  file.relocations.resize(relocationCount);
  for (u32 i = 0; i < relocationCount; ++i) {
    DataRelocation& d = file.relocations[i];
    r.U32(d.cellOffset, "");
    r.U32(d.targetOffset, "");
    // The cell is a whole 32-bit word, while the target may also be the very end of the block.
    // With 16 bytes of data, cell 12 passes and 13 fails, but target 16 passes.
    if (u64{d.cellOffset} + 4 > dataSize || d.targetOffset > dataSize) {
      r.Fail("data relocation " + std::to_string(i) + " lies outside the data block");
      return std::nullopt;
    }
  }
  if (!r.U32(file.debugFlag, "the debug flag")) return std::nullopt;
  // The body is copied without a look inside, and it may be empty; ParseModuleBody reports what is
  // wrong with it.
  file.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.Position()), bytes.end());
  return file;
}

std::optional<std::span<const u8>> CodeModuleBody(std::span<const u8> bytes, ParseError* error) {
  Reader r(bytes, error);
  if (!HasMagic(bytes, kModuleMagic) && !HasMagic(bytes, kLibraryMagic)) {
    r.Fail("not a module or library file (magic is not SOB0 or SOB2)");
    return std::nullopt;
  }
  const u8* p = nullptr;
  if (!r.Bytes(4, p, "the magic") || !r.Bytes(2, p, "the header")) return std::nullopt;
  return bytes.subspan(r.Position());
}

std::optional<CodeModuleFile> ParseCodeModule(std::span<const u8> bytes, ParseError* error) {
  std::optional<std::span<const u8>> body = CodeModuleBody(bytes, error);
  if (!body) return std::nullopt;
  CodeModuleFile file;
  file.kind = HasMagic(bytes, kModuleMagic) ? CodeModuleKind::Module : CodeModuleKind::Library;
  // CodeModuleBody has already succeeded, so at least 6 bytes are present and this copy stays
  // inside them.
  std::memcpy(file.unread.data(), bytes.data() + 4, 2);
  file.body.assign(body->begin(), body->end());
  return file;
}

std::optional<ModuleBody> ParseModuleBody(std::span<const u8> bytes, ParseError* error) {
  Reader r(bytes, error);
  ModuleBody body;
  u32 sectionSize = 0;
  if (!r.U32(sectionSize, "the fixup section size")) return std::nullopt;
  // This must come before the subspan below, which has undefined behavior when asked for more
  // bytes than there are.
  if (sectionSize > r.Left()) {
    r.Fail("the fixup section size " + std::to_string(sectionSize) + " exceeds the file");
    return std::nullopt;
  }
  // The lists are read inside the section only.
  Reader section(bytes.subspan(4, sectionSize), error);
  for (unsigned list = 0; list < kFixupListCount; ++list) {
    u32 count = 0;
    if (!section.U32(count, "the fixup section")) return std::nullopt;
    // A fixup takes 8 bytes. The limit is what remains of the section, so a bad count cannot pull
    // in words from the code that follows.
    if (count > section.Left() / 8) {
      section.Fail("fixup list " + std::to_string(list + 1) + " exceeds the fixup section");
      return std::nullopt;
    }
    body.fixups[list].resize(count);
    for (Fixup& f : body.fixups[list]) {
      section.U32(f.codeOffset, "");
      section.U32(f.value, "");
    }
  }
  if (!section.U32(body.debugFlag, "the fixup section")) return std::nullopt;
  // The section reader counts from the start of the section, so the 4 bytes of the size word are
  // added to get a position in the body.
  const auto padding = bytes.begin() + 4 + static_cast<std::ptrdiff_t>(section.Position());
  body.fixupPadding.assign(padding, bytes.begin() + 4 + sectionSize);

  const u8* p = nullptr;
  // Moves r past the section that the second reader has consumed. It cannot fail, since the size
  // was checked against the same remaining bytes above.
  r.Bytes(sectionSize, p, "");
  u32 codeSize = 0;
  if (!r.U32(body.instructionBytes, "the instruction size") || !r.U32(codeSize, "the code size") ||
      !r.Bytes(codeSize, p, "the code block"))
    return std::nullopt;
  // Equal sizes are allowed: the block then has no constant data after its instructions.
  if (body.instructionBytes > codeSize) {
    r.Fail("the instruction size exceeds the code block");
    return std::nullopt;
  }
  body.code.assign(p, p + codeSize);
  body.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.Position()), bytes.end());
  // The lists precede the code size in the file, so their offsets can be checked no earlier than
  // here. In a 12-byte code block a fixup at 8 covers the last word, and one at 9 is refused.
  for (unsigned list = 0; list < kFixupListCount; ++list) {
    for (size_t i = 0; i < body.fixups[list].size(); ++i) {
      if (u64{body.fixups[list][i].codeOffset} + 4 > codeSize) {
        r.Fail("fixup " + std::to_string(i) + " of list " + std::to_string(list + 1) +
               " lies outside the code block");
        return std::nullopt;
      }
    }
  }
  return body;
}

std::vector<u8> SerializeMainModule(const MainModuleFile& file) {
  std::vector<u8> out;
  PutBytes(out, kMainMagic, 4);
  PutBytes(out, file.unread.data(), 6);
  // The count is stored in 16 bits and each name length below in 8, so the caller must keep to
  // 65535 names of at most 255 stored bytes.
  PutU16(out, static_cast<u16>(file.names.size()));
  PutU32(out, file.readBitCount);
  for (const ModuleNameEntry& e : file.names) {
    PutU8(out, static_cast<u8>(e.stored.size()));
    PutBytes(out, e.stored.data(), e.stored.size());
    PutU32(out, e.firstReadBit);
  }
  PutU32(out, static_cast<u32>(file.data.size()));
  PutBytes(out, file.data.data(), file.data.size());
  PutU32(out, static_cast<u32>(file.variables.size()));
  for (const VariableRecord& v : file.variables) {
    PutU8(out, v.kind);
    PutU8(out, v.cls);
    PutU32(out, v.offset);
    PutU32(out, v.size);
  }
  PutU32(out, static_cast<u32>(file.relocations.size()));
  for (const DataRelocation& d : file.relocations) {
    PutU32(out, d.cellOffset);
    PutU32(out, d.targetOffset);
  }
  PutU32(out, file.debugFlag);
  PutBytes(out, file.body.data(), file.body.size());
  return out;
}

std::vector<u8> SerializeCodeModule(const CodeModuleFile& file) {
  std::vector<u8> out;
  PutBytes(out, file.kind == CodeModuleKind::Library ? kLibraryMagic : kModuleMagic, 4);
  PutBytes(out, file.unread.data(), 2);
  PutBytes(out, file.body.data(), file.body.size());
  return out;
}

std::vector<u8> SerializeModuleBody(const ModuleBody& body) {
  std::vector<u8> section;
  for (const auto& list : body.fixups) {
    PutU32(section, static_cast<u32>(list.size()));
    for (const Fixup& f : list) {
      PutU32(section, f.codeOffset);
      PutU32(section, f.value);
    }
  }
  PutU32(section, body.debugFlag);
  PutBytes(section, body.fixupPadding.data(), body.fixupPadding.size());
  std::vector<u8> out;
  out.reserve(16 + section.size() + body.code.size() + body.trailing.size());
  PutU32(out, static_cast<u32>(section.size()));
  PutBytes(out, section.data(), section.size());
  PutU32(out, body.instructionBytes);
  PutU32(out, static_cast<u32>(body.code.size()));
  PutBytes(out, body.code.data(), body.code.size());
  PutBytes(out, body.trailing.data(), body.trailing.size());
  return out;
}

}  // namespace orb
