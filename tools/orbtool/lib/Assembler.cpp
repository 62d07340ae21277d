/*
 * Turns assembler source text into the bytes of a main module, code module or library. Assemble
 * builds an AssemblerState, whose Run hands each source line to ProcessLine, then calls Layout to
 * give items their offsets, EmitCode to evaluate operands into code and fixups, and, for a main
 * module, BuildDataBlock to fill the variables' data. Label addresses exist only once Layout has
 * succeeded, so Eval refuses them before that and EmitCode must come after it. Errors gather in
 * m_errors instead of ending the run at the first one, and a single error leaves the output empty.
 * ReadSourceFile is the separate, size-limited way to read source from disk.
 */
#include "Assembler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "AsmInternal.h"
#include "script/Opcodes.h"
#include "script/SystemFunctionList.h"

namespace orb {

namespace {

// Whole multiples of 1 MiB are shown in MiB and everything else as an exact byte count, so no
// limit is rounded: 2097152 gives "2 MiB", while 1572864 gives "1572864 bytes".
std::string SizeText(u64 bytes) {
  constexpr u64 kMiB = u64{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string TooLargeText(const std::string& path, u64 maxSize) {
  return path + " is larger than the " + SizeText(maxSize) + " a source file may have";
}

}  // namespace

// The result holds either the whole text or an error with its message, never a partial text,
// because fail clears what was read so far. The limit is inclusive: a file of exactly maxSize
// bytes is accepted.
SourceFile ReadSourceFile(const std::string& path, u64 maxSize) {
  SourceFile out;
  auto fail = [&](SourceReadError error, std::string what) {
    out.text.clear();
    out.error = error;
    out.what = std::move(what);
    return out;
  };
  // O_NONBLOCK: opening a pipe with no writer must not wait; the type is checked before reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is saved first because building the message strings may change it. ENOTDIR counts as
    // missing too: it means that a folder in the path is really a file, so nothing exists under
    // that name.
    const int err = errno;
    return fail(
        err == ENOENT || err == ENOTDIR ? SourceReadError::Missing : SourceReadError::Unreadable,
        "cannot open " + path + ": " + std::strerror(err));
  }
  // Closes the descriptor on every return below, including the failure returns. The
  // strerror(errno) texts are built before the destructor runs, so close cannot disturb them.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The open descriptor is examined rather than the path, so the type and size belong to the very
  // file that is read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0)
    return fail(SourceReadError::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    return fail(SourceReadError::Folder, path + " is a folder, not a source file");
  if (!S_ISREG(info.st_mode))
    return fail(SourceReadError::NotRegular,
                path + " is not a regular file (a device, pipe or socket is refused)");
  if (static_cast<u64>(info.st_size) > maxSize)
    return fail(SourceReadError::TooLarge, TooLargeText(path, maxSize));
  // The size is checked again while reading: a file may grow, and some report 0 bytes.
  out.text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0)
      return fail(SourceReadError::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    // Tested before appending, so the text never grows past maxSize, whatever size fstat reported.
    if (out.text.size() + static_cast<u64>(n) > maxSize)
      return fail(SourceReadError::TooLarge, TooLargeText(path, maxSize));
    out.text.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Every call gets its own AssemblerState, so symbols, items and errors do not carry over from one
// assembly to the next.
AssembleResult Assemble(std::string_view sourceUtf8, const std::string& fileName,
                        const AssembleOptions& options) {
  assembler::AssemblerState state(options);
  return state.Run(sourceUtf8, fileName);
}

namespace assembler {
namespace {

// Error stores messages until the list holds this many; the next report becomes the "too many
// errors" notice, and later ones are dropped.
constexpr size_t kMaxErrors = 100;
constexpr int kMaxIncludeDepth = 16;

// None and Data also end up in the default branch, although neither has a fixup list. Callers must
// deal with those two kinds first, as both uses in EmitCode do.
FixupList ListOf(RelocKind kind) {
  switch (kind) {
    case RelocKind::Variable:
      return FixupList::Variable;
    case RelocKind::Function:
      return FixupList::SystemFunction;
    case RelocKind::Reserved:
      return FixupList::Reserved;
    case RelocKind::Library:
      return FixupList::Library;
    default:
      return FixupList::Self;
  }
}

// Each phrase carries its article because it is placed inside a sentence, as in "a constant is
// needed here, not a code address". The final return covers a value outside the enumerators.
const char* RelocName(RelocKind kind) {
  switch (kind) {
    case RelocKind::None:
      return "a number";
    case RelocKind::Variable:
      return "a variable address";
    case RelocKind::Function:
      return "a system function";
    case RelocKind::Reserved:
      return "a reserved table entry";
    case RelocKind::Library:
      return "a library address";
    case RelocKind::Self:
      return "a code address";
    case RelocKind::Data:
      return "a data block address";
  }
  return "a value";
}

// A message quotes names and text from the source; a hostile megabyte-long name must not make
// every message that long. The middle goes, so the start of the name and what follows stay.
std::string ShortenMessage(const std::string& what) {
  constexpr size_t kLimit = 480, kHead = 240, kTail = 200;
  if (what.size() <= kLimit) return what;
  // Both cuts move backwards, so neither splits a character. For 1000 bytes of ASCII the result is
  // bytes 0 to 239, "..." and bytes 800 to 999, 443 bytes in all. The two pieces cannot overlap,
  // since anything over 480 bytes puts the tail's start beyond 280.
  auto boundary = [&](size_t at) {  // back to the start of a UTF-8 character
    while (at > 0 && (static_cast<u8>(what[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const size_t head = boundary(kHead);
  const size_t tail = boundary(what.size() - kTail);
  return what.substr(0, head) + "..." + what.substr(tail);
}

// Accepts the signed and the unsigned 32-bit range together, so -1 and 0xFFFFFFFF are both allowed
// and are stored as the same four bytes.
bool FitsWord(s64 n) {
  return n >= -0x80000000LL && n <= 0xFFFFFFFFLL;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files

AssembleResult AssemblerState::Run(std::string_view source, const std::string& fileName) {
  // The main source takes index 0 in m_files and m_filePaths. Positions refer to files by this
  // index, so the two lists must grow together and entries must keep their place.
  m_files.push_back(fileName);
  m_filePaths.push_back(fileName);
  std::error_code ec;
  // Registers the main source under the same kind of key that ProcessInclude builds, so an include
  // that leads back to it is skipped. With a readFile callback the paths need not exist on disk,
  // so they are only normalized as text.
  m_included.insert(m_options.readFile ? std::filesystem::path(fileName).lexically_normal().string()
                                       : std::filesystem::weakly_canonical(fileName, ec).string());
  for (const auto& [name, value] : m_options.defines) {
    if (!IsIdentifierStart(name.empty() ? '0' : name[0]) ||
        !std::all_of(name.begin(), name.end(), IsIdentifierChar)) {
      m_errors.emplace_back(SourcePos{}, "defines: '" + name + "' is not a name");
      continue;
    }
    Define(name, SymbolKind::Constant, value, SourcePos{0, 0, 0});
  }
  if (source.size() > m_options.maxFileSize) {
    // The command line refuses such a file before reading it; callers handing in text are held
    // to the same limit.
    Error(SourcePos{0, 1, 1}, "the source is larger than the " + SizeText(m_options.maxFileSize) +
                                  " a source file may have");
  } else {
    ProcessFile(source, 0, 0);
  }
  AssembleResult result;
  if (m_kind == FileKind::Unset && !m_kindError)
    Error(SourcePos{0, 1, 1}, "the source is empty: start it with .main, .module or .library");
  // Addresses are resolved even after errors in the statements, so one run reports undefined
  // names too; nothing is written unless everything is clean.
  if (m_kind != FileKind::Unset && !m_tooManyErrors && Layout()) {
    ModuleBody body;
    std::vector<u8> code;
    EmitCode(code, body);
    std::vector<u8> bodyBytes;
    // A raw body takes the place of the serialized one. Layout and EmitCode have still run, which
    // is what makes m_codeSize available for the check that the file holds no code of its own.
    if (m_rawBody) {
      if (m_codeSize != 0 || !m_fixups.empty() || !m_patches.empty())
        Error(m_rawBodyPos, ".rawbody replaces the whole module body; the file must hold no code");
      bodyBytes = *m_rawBody;
    } else {
      bodyBytes = SerializeModuleBody(body);
    }
    if (m_kind == FileKind::Main) {
      // With errors already present the real build below is skipped, so the data block is built
      // into a throwaway file just to report its problems as well. With no errors it is built
      // below instead, so its messages never appear twice.
      MainModuleFile scratch;
      if (!m_errors.empty()) BuildDataBlock(scratch);  // for its messages only
    }
    if (m_errors.empty()) {
      ParseError parseError;
      if (m_kind == FileKind::Main) {
        MainModuleFile file;
        file.unread = m_header;
        file.readBitCount = m_readBits;
        file.names = m_names;
        file.debugFlag = m_headerDebug;
        BuildDataBlock(file);
        file.body = std::move(bodyBytes);
        result.bytes = SerializeMainModule(file);
        // The serialized bytes are parsed again as a final check, and a file that its own parser
        // rejects becomes an error. The body of a .rawbody file is left unparsed, so its content
        // may be anything; only the enclosing file must parse.
        auto parsed = ParseMainModule(result.bytes, &parseError);
        if (parsed && !m_rawBody && !ParseModuleBody(parsed->body, &parseError)) parsed.reset();
        if (!parsed) Error(SourcePos{0, 1, 1}, "the file would not load: " + parseError.what);
      } else {
        CodeModuleFile file;
        file.kind = m_kind == FileKind::Library ? CodeModuleKind::Library : CodeModuleKind::Module;
        file.unread = {m_header[0], m_header[1]};
        file.body = std::move(bodyBytes);
        result.bytes = SerializeCodeModule(file);
        auto parsed = ParseCodeModule(result.bytes, &parseError);
        if (parsed && !m_rawBody && !ParseModuleBody(parsed->body, &parseError)) parsed.reset();
        if (!parsed) Error(SourcePos{0, 1, 1}, "the file would not load: " + parseError.what);
      }
      if (m_kind == FileKind::Library) result.librarySymbols = LibrarySymbolText();
    }
  }
  // Errors can still arise after the bytes were made, from BuildDataBlock or from the parse check,
  // so the output is cleared here at the end rather than only being left unfilled earlier.
  if (!m_errors.empty()) {
    result.bytes.clear();
    result.librarySymbols.clear();
  }
  // Layout and emission add their errors after those of the statements, so the list is put back in
  // source order. Files rank in the order they were first read, and messages at the same position
  // keep the order in which they were reported.
  std::stable_sort(m_errors.begin(), m_errors.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.file, a.first.line, a.first.column) <
           std::tie(b.first.file, b.first.line, b.first.column);
  });
  for (auto& [pos, text] : m_errors) result.errors.push_back(std::move(text));
  return result;
}

void AssemblerState::ProcessFile(std::string_view text, u32 fileIndex, int depth) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  u32 lineNo = 0;
  size_t start = 0;
  while (start <= text.size() && !m_tooManyErrors) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNo;
    ProcessLine(line, SourcePos{fileIndex, lineNo, 1}, depth);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Gives callback text and disk files the same result form and the same size limit.
SourceFile AssemblerState::ReadFile(const std::string& path) {
  if (!m_options.readFile) return ReadSourceFile(path, m_options.maxFileSize);
  SourceFile out;
  if (auto text = m_options.readFile(path)) {
    out.text = std::move(*text);
    if (out.text.size() > m_options.maxFileSize) {
      out.text.clear();
      out.error = SourceReadError::TooLarge;
      out.what = TooLargeText(path, m_options.maxFileSize);
    }
  } else {
    // No message is set here, because ProcessInclude moves on to the next candidate for Missing
    // and writes its own error if none is found.
    out.error = SourceReadError::Missing;
  }
  return out;
}

// Returns true when the file was processed or had been included before, even if its statements
// reported errors; false means that the include itself failed. The main source has depth 0, so 16
// nested levels are accepted and an include inside the sixteenth is refused.
bool AssemblerState::ProcessInclude(const std::string& name, SourcePos pos, int depth) {
  if (depth >= kMaxIncludeDepth) {
    Error(pos, "includes are nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
    return false;
  }
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  fs::path asGiven(name);
  if (asGiven.is_absolute()) {
    candidates.push_back(asGiven);
  } else {
    // A relative name is looked up beside the file containing the include, then in includeDirs in
    // their given order. An include of "b.inc" in "src/a.asm" tries "src/b.inc" first.
    candidates.push_back(fs::path(m_filePaths[pos.file]).parent_path() / asGiven);
    for (const std::string& dir : m_options.includeDirs)
      candidates.push_back(fs::path(dir) / asGiven);
  }
  for (const fs::path& candidate : candidates) {
    std::string path = candidate.lexically_normal().string();
    std::error_code ec;
    std::string key = m_options.readFile ? path : fs::weakly_canonical(candidate, ec).string();
    // A file is read once, so an include shared by several includes declares its names once.
    // Checked before reading, so a file that includes itself is not read again.
    if (m_included.count(key)) return true;
    SourceFile file = ReadFile(path);
    if (file.error == SourceReadError::Missing) continue;
    if (file.error != SourceReadError::None) {
      // Found but unusable: say so rather than trying the next folder, which would hide it.
      Error(pos, "cannot include \"" + name + "\": " + file.what);
      return false;
    }
    // The key is recorded before the file is processed. Recording it afterwards would let a file
    // that includes itself, directly or through another, be entered again until the depth limit.
    m_included.insert(key);
    u32 index = static_cast<u32>(m_files.size());
    m_files.push_back(path);
    m_filePaths.push_back(path);
    ProcessFile(file.text, index, depth + 1);
    return true;
  }
  Error(pos, "cannot read the included file \"" + name + "\"");
  return false;
}

// ---------------------------------------------------------------------------------------------
// Messages and symbols

std::string AssemblerState::Where(SourcePos pos) const {
  if (pos.line == 0) return "<command line>";
  return m_files[pos.file] + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

// Once m_tooManyErrors is set this does nothing, ProcessFile stops its loop, and Run skips layout
// and emission. Callers still have to return or continue by themselves, since reporting does not
// interrupt them.
void AssemblerState::Error(SourcePos pos, const std::string& what) {
  if (m_tooManyErrors) return;
  if (m_errors.size() >= kMaxErrors) {
    m_errors.emplace_back(pos, Where(pos) + ": too many errors; stopping");
    m_tooManyErrors = true;
    return;
  }
  m_errors.emplace_back(pos, Where(pos) + ": " + ShortenMessage(what));
}

// The meaning of value depends on the kind: the number itself for a constant or library symbol, an
// index into m_items for a label, and an index into m_variables for a variable. On a duplicate the
// first definition stays and false is returned.
bool AssemblerState::Define(const std::string& name, SymbolKind kind, s64 value, SourcePos pos) {
  static const std::set<std::string> kReserved = {"next", "sys", "if", "goto", "mod"};
  if (kReserved.count(name)) {
    Error(pos, "'" + name + "' is a reserved word and cannot be defined");
    return false;
  }
  auto [it, inserted] = m_symbols.try_emplace(name, Symbol{kind, value, pos});
  if (!inserted) {
    Error(pos, "'" + name + "' is already defined at " + Where(it->second.pos));
    return false;
  }
  // Labels are also listed in definition order, which LibrarySymbolText relies on to order names
  // that share an address.
  if (kind == SymbolKind::Label) m_labelOrder.push_back(name);
  return true;
}

const Symbol* AssemblerState::Find(const std::string& name) const {
  auto it = m_symbols.find(name);
  return it == m_symbols.end() ? nullptr : &it->second;
}

// Returns null both for an unknown name and for a name of another kind. The pointer refers to an
// element of m_variables, so do not keep it while variables are being added.
const VariableDecl* AssemblerState::FindVariable(const std::string& name) const {
  const Symbol* s = Find(name);
  if (!s || s->kind != SymbolKind::Variable) return nullptr;
  return &m_variables[static_cast<size_t>(s->value)];
}

// ---------------------------------------------------------------------------------------------
// Evaluation

std::optional<Value> AssemblerState::EvalConstantExpr(const Expr& e) {
  // A difference of two labels passes, because Eval makes it a plain number, but only after
  // Layout; before that the labels themselves are refused.
  auto v = Eval(e, EvalContext::Code);
  if (!v) return std::nullopt;
  if (v->reloc != RelocKind::None) {
    Error(e.pos, std::string("a constant is needed here, not ") + RelocName(v->reloc));
    return std::nullopt;
  }
  return v;
}

// An instruction's operands are 32-bit words that follow its first four bytes. Operand k occupies
// bytes 4+4k to 7+4k, so a 12-byte instruction has a0 and a1: a1 passes because 8+4 is not above
// 12 and lies at offset 8, while a2 would need 16 bytes. The sum is widened to 64 bits so that a
// huge k cannot wrap around.
std::optional<u32> AssemblerState::ItemOperandOffset(u32 item, u32 k, SourcePos pos) {
  const Item& it = m_items[item];
  if (it.kind != ItemKind::Instruction) {
    Error(pos, "operand words belong to instructions; this names data");
    return std::nullopt;
  }
  if (8 + 4 * u64{k} > it.bytes.size()) {
    Error(pos, "the instruction has no operand a" + std::to_string(k));
    return std::nullopt;
  }
  return it.offset + 4 + 4 * k;
}

// Works down the expression tree and returns a number together with the kind of address it is, or
// nullopt after reporting an error. A caller that gets nullopt should just give up on that value,
// as the message has already been written. The context matters for variables: code refers to them
// by index, the data block by byte offset.
std::optional<Value> AssemblerState::Eval(const Expr& e, EvalContext context) {
  auto needLayout = [&](const char* what) -> bool {
    if (m_layoutDone) return true;
    Error(e.pos, std::string(what) +
                     " is an address that is not known yet; a constant is needed "
                     "here");
    return false;
  };
  switch (e.op) {
    case ExprOp::Number:
      return Value{RelocKind::None, e.n};

    case ExprOp::Name: {
      // Names from the source are searched before the system functions, so a definition with the
      // same name as a system function hides it.
      if (const Symbol* s = Find(e.name)) {
        switch (s->kind) {
          case SymbolKind::Constant:
            return Value{RelocKind::None, s->value};
          case SymbolKind::LibrarySymbol:
            return Value{RelocKind::Library, s->value};
          case SymbolKind::Label:
            if (!needLayout(("label '" + e.name + "'").c_str())) return std::nullopt;
            return Value{RelocKind::Self, m_items[static_cast<size_t>(s->value)].offset};
          case SymbolKind::Variable:
            Error(e.pos, "'" + e.name + "' is a variable; write " +
                             (context == EvalContext::Code ? "@" : "&") + e.name +
                             " for its address");
            return std::nullopt;
        }
      }
      int function = FindSystemFunction(e.name.c_str());
      if (function >= 0) return Value{RelocKind::Function, function};
      Error(e.pos, "'" + e.name + "' is not defined");
      return std::nullopt;
    }

    // The same operand yields two different numbers. For the third declared variable at data
    // offset 16, code gets index 2 as a Variable address, and the data block gets offset 16 as a
    // Data address. A plain number in place of a name is used as it stands for either.
    case ExprOp::AddressOf: {
      const Expr& inner = *e.a;
      s64 index = 0;
      s64 offset = 0;
      if (inner.op == ExprOp::Name) {
        const Symbol* s = Find(inner.name);
        if (!s || s->kind != SymbolKind::Variable) {
          Error(inner.pos, "'" + inner.name + "' is not a declared variable");
          return std::nullopt;
        }
        index = s->value;
        offset = m_variables[static_cast<size_t>(index)].offset;
      } else {
        auto v = EvalConstantExpr(inner);
        if (!v) return std::nullopt;
        index = offset = v->n;
        if (v->n < 0 || v->n > 0xFFFFFFFFLL) {
          Error(inner.pos, "a variable index or data offset cannot be negative");
          return std::nullopt;
        }
      }
      if (context == EvalContext::Code) return Value{RelocKind::Variable, index};
      return Value{RelocKind::Data, offset};
    }

    // Attaches an address kind to a plain number, so fn applied to 5 gives function 5. A value
    // that already has the wanted kind passes unchanged, and one of another kind is an error
    // rather than being converted. Any prefix other than fn, lib and res means a code address.
    case ExprOp::Prefixed: {
      auto v = Eval(*e.a, context);
      if (!v) return std::nullopt;
      RelocKind want = e.name == "fn"    ? RelocKind::Function
                       : e.name == "lib" ? RelocKind::Library
                       : e.name == "res" ? RelocKind::Reserved
                                         : RelocKind::Self;
      if (v->reloc != RelocKind::None && v->reloc != want) {
        Error(e.pos, e.name + ": needs a number, not " + RelocName(v->reloc));
        return std::nullopt;
      }
      if (v->n < 0 || v->n > 0xFFFFFFFFLL) {
        Error(e.pos, e.name + ": the value must lie in 0..0xFFFFFFFF");
        return std::nullopt;
      }
      return Value{want, v->n};
    }

    case ExprOp::WordRef: {
      const Symbol* s = Find(e.name);
      if (!s || s->kind != SymbolKind::Label) {
        Error(e.pos, "'" + e.name + "' is not a label");
        return std::nullopt;
      }
      if (!needLayout(("label '" + e.name + "'").c_str())) return std::nullopt;
      // The search starts after the label's own item and passes over further labels and alignment,
      // so several labels in a row all reach the same instruction. If nothing solid follows, j
      // equals m_items.size(), hence the bounds test before indexing.
      const size_t j = SolidItemFrom(static_cast<size_t>(s->value) + 1,
                                     m_items[static_cast<size_t>(s->value)].section);
      if (j >= m_items.size() || m_items[j].kind != ItemKind::Instruction) {
        Error(e.pos, "label '" + e.name + "' does not mark an instruction");
        return std::nullopt;
      }
      auto offset = ItemOperandOffset(static_cast<u32>(j), e.k, e.pos);
      if (!offset) return std::nullopt;
      return Value{RelocKind::Self, *offset};
    }

    case ExprOp::NextRef: {
      if (!needLayout("next")) return std::nullopt;
      const NextAnchor& anchor = m_nextAnchors[e.item];
      // Works like the label case, except that the starting point and section come from a recorded
      // anchor rather than from a label.
      const size_t j = SolidItemFrom(anchor.scanFrom, anchor.section);
      if (j >= m_items.size() || m_items[j].kind != ItemKind::Instruction) {
        Error(e.pos, "next: no instruction follows in this section");
        return std::nullopt;
      }
      auto offset = ItemOperandOffset(static_cast<u32>(j), e.k, e.pos);
      if (!offset) return std::nullopt;
      return Value{RelocKind::Self, *offset};
    }

    case ExprOp::ItemRef:
      if (!needLayout("a generated address")) return std::nullopt;
      return Value{RelocKind::Self, m_items[e.item].offset + e.n};

    case ExprOp::Unary: {
      auto v = Eval(*e.a, context);
      if (!v) return std::nullopt;
      if (v->reloc != RelocKind::None) {
        Error(e.pos, "operator " + e.name + " needs a number, not " + RelocName(v->reloc));
        return std::nullopt;
      }
      if (e.name == "-") return Value{RelocKind::None, -v->n};
      // The complement is taken in 32 bits and then widened without a sign, so ~0 is 4294967295
      // and not -1.
      return Value{RelocKind::None, static_cast<s64>(~static_cast<u32>(v->n))};
    }

    case ExprOp::Binary: {
      // Both sides are evaluated before either is tested, so errors on both sides are reported in
      // one run.
      auto l = Eval(*e.a, context);
      auto r = Eval(*e.b, context);
      if (!l || !r) return std::nullopt;
      const std::string& op = e.name;
      bool lPlain = l->reloc == RelocKind::None;
      bool rPlain = r->reloc == RelocKind::None;
      auto offsettable = [](RelocKind k) {
        return k == RelocKind::Self || k == RelocKind::Library || k == RelocKind::Data;
      };
      if (!lPlain || !rPlain) {
        if (op == "+" && offsettable(l->reloc) && rPlain) return Value{l->reloc, l->n + r->n};
        if (op == "+" && lPlain && offsettable(r->reloc)) return Value{r->reloc, l->n + r->n};
        if (op == "-" && offsettable(l->reloc) && rPlain) return Value{l->reloc, l->n - r->n};
        // Two addresses of the same kind subtract to a plain number: code labels at 0x20 and 0x14
        // differ by 12. This is the one case where addresses combine into something that can be
        // used as a constant.
        if (op == "-" && offsettable(l->reloc) && l->reloc == r->reloc)
          return Value{RelocKind::None, l->n - r->n};
        Error(e.pos, "operator " + op + " cannot combine " + RelocName(l->reloc) + " and " +
                         RelocName(r->reloc));
        return std::nullopt;
      }
      s64 a = l->n, b = r->n;
      if (op == "+") return Value{RelocKind::None, a + b};
      if (op == "-") return Value{RelocKind::None, a - b};
      // The product is cut to 32 bits and read as signed, so 0x10000 * 0x8000 gives -2147483648.
      // Addition and subtraction keep 64 bits, and their range is checked when the value is
      // stored.
      if (op == "*") return Value{RelocKind::None, static_cast<s64>(static_cast<s32>(a * b))};
      if (op == "/" || op == "%") {
        if (b == 0) {
          Error(e.pos, "division by zero");
          return std::nullopt;
        }
        return Value{RelocKind::None, op == "/" ? a / b : a % b};
      }
      if (op == "&") return Value{RelocKind::None, a & b};
      if (op == "|") return Value{RelocKind::None, a | b};
      if (op == "^") return Value{RelocKind::None, a ^ b};
      // Shifts work on the low 32 bits and use only the low five bits of the count, so 1 << 33
      // equals 1 << 1. The right shift fills with zeros: -1 >> 28 is 15.
      if (op == "<<")
        return Value{RelocKind::None, static_cast<s64>(static_cast<u32>(a) << (b & 31))};
      if (op == ">>")
        return Value{RelocKind::None, static_cast<s64>(static_cast<u32>(a) >> (b & 31))};
      Error(e.pos, "unknown operator " + op);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Layout and code

bool AssemblerState::Layout() {
  u64 offset = 0;
  auto place = [&](Item& item) {
    if (item.kind == ItemKind::Align) {
      // The outer remainder turns a full step into none. At offset 10 with alignment 8 the padding
      // is 8-2 = 6 bytes; at offset 16 it is 8 % 8 = 0. The alignment is a divisor and must not be
      // zero.
      u64 pad = (item.align - offset % item.align) % item.align;
      item.bytes.assign(static_cast<size_t>(pad), item.fill);
    }
    item.offset = static_cast<u32>(offset);
    offset += item.bytes.size();
  };
  // Instructions first, then constant data: the loader counts the leading instruction bytes.
  for (Item& item : m_items)
    if (item.section == Section::Text && offset <= kMaxBlockSize) place(item);
  m_textSize = static_cast<u32>(offset);
  for (Item& item : m_items)
    if (item.section == Section::Data && offset <= kMaxBlockSize) place(item);
  // Placement stops as soon as the limit is passed, which leaves the remaining items without an
  // offset. That is why this path returns before m_layoutDone is set.
  if (offset > kMaxBlockSize) {
    Error(SourcePos{0, 1, 1}, "the code block is larger than 256 MiB");
    return false;
  }
  m_codeSize = static_cast<u32>(offset);
  for (Section section : {Section::Text, Section::Data}) {
    std::vector<u32>& from = m_solidFrom[static_cast<size_t>(section)];
    // Built from the back, from[j] is the index of the first item at or after j in this section
    // that is neither a label nor alignment. For a label, an alignment and an instruction in one
    // section the table is 2, 2, 2, 3, where the final 3 means that nothing follows. This saves a
    // scan for each reference.
    from.assign(m_items.size() + 1, static_cast<u32>(m_items.size()));
    for (size_t j = m_items.size(); j-- > 0;) {
      const Item& item = m_items[j];
      const bool solid =
          item.section == section && item.kind != ItemKind::Label && item.kind != ItemKind::Align;
      from[j] = solid ? static_cast<u32>(j) : from[j + 1];
    }
  }
  m_layoutDone = true;
  return true;
}

// An index past the end is brought back to the last entry, which holds m_items.size(), so callers
// may ask for the item after the last one.
u32 AssemblerState::SolidItemFrom(size_t index, Section section) const {
  const std::vector<u32>& from = m_solidFrom[static_cast<size_t>(section)];
  return from[std::min(index, from.size() - 1)];
}

// Needs the offsets and sizes set by Layout. The order matters: item bytes are copied first, slots
// are written over them, and patches come last, so a patch wins over anything at the same place. A
// bad slot, fixup or patch is reported and skipped so that the rest are still checked.
void AssemblerState::EmitCode(std::vector<u8>& code, ModuleBody& body) {
  code.assign(m_codeSize, 0);
  for (const Item& item : m_items) {
    std::copy(item.bytes.begin(), item.bytes.end(), code.begin() + item.offset);
    for (const Slot& slot : item.slots) {
      auto v = Eval(*slot.expr, EvalContext::Code);
      if (!v) continue;
      u32 at = item.offset + slot.pos;
      if (slot.width == 1) {
        if (v->reloc != RelocKind::None) {
          Error(slot.expr->pos, std::string("a byte cannot hold ") + RelocName(v->reloc));
        } else if (v->n < -128 || v->n > 255) {
          Error(slot.expr->pos, "the value " + std::to_string(v->n) + " does not fit in a byte");
        } else {
          code[at] = static_cast<u8>(v->n);
        }
        continue;
      }
      if (v->reloc == RelocKind::None) {
        if (!FitsWord(v->n)) {
          Error(slot.expr->pos, "the value " + std::to_string(v->n) + " does not fit in 32 bits");
          continue;
        }
        WriteLe32(code.data() + at, static_cast<u32>(v->n));
        continue;
      }
      if (v->reloc == RelocKind::Data) {
        Error(slot.expr->pos,
              "a data block offset (&name) belongs in a variable's initial value; "
              "in code write @name for a variable's address");
        continue;
      }
      if (v->n < 0 || v->n > 0xFFFFFFFFLL) {
        Error(slot.expr->pos, "the address lies outside 0..0xFFFFFFFF");
        continue;
      }
      // The loader writes the whole word; what is stored under a fixup is never read.
      WriteLe32(code.data() + at, 0);
      // With explicit fixups the lists hold only what the .fixup lines give, in their written
      // order. Address words are still evaluated and checked, and still stored as zero.
      if (!m_explicitFixups)
        body.fixups[static_cast<size_t>(ListOf(v->reloc))].push_back(
            Fixup{at, static_cast<u32>(v->n)});
    }
  }
  for (const ExplicitFixup& f : m_fixups) {
    auto offset = Eval(*f.offset, EvalContext::Code);
    auto value = Eval(*f.value, EvalContext::Code);
    if (!offset || !value) continue;
    if (offset->reloc != RelocKind::None && offset->reloc != RelocKind::Self) {
      Error(f.offset->pos, ".fixup: the offset must be a number or a code address");
      continue;
    }
    // The whole four-byte word must lie in the block: in 12 bytes of code, offset 8 is the last
    // one accepted.
    if (offset->n < 0 || offset->n + 4 > static_cast<s64>(m_codeSize)) {
      Error(f.offset->pos, ".fixup: offset " + std::to_string(offset->n) +
                               " leaves no room for a word inside the " +
                               std::to_string(m_codeSize) + "-byte code block");
      continue;
    }
    if (value->reloc == RelocKind::Data) {
      Error(f.value->pos, ".fixup: a data block offset is not a fixup value");
      continue;
    }
    // f.list counts from 1 while FixupList values index from 0, hence the added one here and the
    // subtraction below. A plain number is accepted for whichever list is named.
    if (value->reloc != RelocKind::None && static_cast<u32>(ListOf(value->reloc)) + 1 != f.list) {
      Error(f.value->pos,
            ".fixup: list " + std::to_string(f.list) + " does not take " + RelocName(value->reloc));
      continue;
    }
    if (value->n < 0 || value->n > 0xFFFFFFFFLL) {
      Error(f.value->pos, ".fixup: the value lies outside 0..0xFFFFFFFF");
      continue;
    }
    body.fixups[f.list - 1].push_back(
        Fixup{static_cast<u32>(offset->n), static_cast<u32>(value->n)});
  }
  if (!m_explicitFixups) {
    // Each list in code order, whatever order the source wrote things in.
    for (auto& list : body.fixups)
      std::stable_sort(list.begin(), list.end(),
                       [](const Fixup& a, const Fixup& b) { return a.codeOffset < b.codeOffset; });
  }
  for (const Patch& p : m_patches) {
    auto offset = Eval(*p.offset, EvalContext::Code);
    if (!offset) continue;
    if ((offset->reloc != RelocKind::None && offset->reloc != RelocKind::Self) || offset->n < 0 ||
        offset->n + static_cast<s64>(p.bytes.size()) > static_cast<s64>(m_codeSize)) {
      Error(p.offset->pos, ".patch: the bytes must lie inside the code block");
      continue;
    }
    std::copy(p.bytes.begin(), p.bytes.end(), code.begin() + offset->n);
  }
  // The size of the text section is the default; .instrbytes replaces it with a value that may be
  // anything up to the whole code size.
  body.instructionBytes = m_textSize;
  if (m_instructionBytes) {
    auto v = Eval(*m_instructionBytes, EvalContext::Code);
    if (v) {
      if ((v->reloc != RelocKind::None && v->reloc != RelocKind::Self) || v->n < 0 ||
          v->n > static_cast<s64>(m_codeSize))
        Error(m_instructionBytes->pos, ".instrbytes: must lie in 0.." + std::to_string(m_codeSize));
      else
        body.instructionBytes = static_cast<u32>(v->n);
    }
  }
  body.debugFlag = m_bodyDebug;
  body.fixupPadding = m_fixupPadding;
  body.trailing = m_trailing;
  body.code = code;
}

// ---------------------------------------------------------------------------------------------
// Data block

bool AssemblerState::WriteInitItems(const std::vector<InitItem>& items, u32 base, u32 size,
                                    std::vector<u8>& data,
                                    std::vector<DataRelocation>* relocations) {
  // Writes the items one after another from base, using at most size bytes; the caller must make
  // sure that base + size lies inside data. It stops at the first item that fails, leaving the
  // earlier ones written. A null relocations pointer means that addresses are not allowed.
  u32 pos = 0;
  for (const InitItem& item : items) {
    if (!item.isWord) {
      if (pos + item.bytes.size() > size) {
        Error(item.pos, "the initial value does not fit: " + std::to_string(size) +
                            " bytes of room, " + std::to_string(pos + item.bytes.size()) +
                            " needed");
        return false;
      }
      std::copy(item.bytes.begin(), item.bytes.end(), data.begin() + base + pos);
      pos += static_cast<u32>(item.bytes.size());
      continue;
    }
    if (pos >= size) {
      Error(item.pos, "the initial value does not fit in " + std::to_string(size) + " bytes");
      return false;
    }
    auto v = Eval(*item.expr, EvalContext::DataBlock);
    if (!v) return false;
    // The last word may be cut short by the end of the room: with 6 bytes, the first word takes 4
    // and the second takes 2. An address cannot be shortened this way, so it is refused below.
    u32 width = std::min<u32>(4, size - pos);
    if (v->reloc == RelocKind::Data) {
      if (!relocations) {
        Error(item.pos, "write addresses with .reloc; .datainit holds plain bytes");
        return false;
      }
      if (width < 4) {
        Error(item.pos, "an address needs a whole word of the variable");
        return false;
      }
      WriteLe32(data.data() + base + pos, 0);
      relocations->push_back(DataRelocation{base + pos, static_cast<u32>(v->n)});
    } else if (v->reloc != RelocKind::None) {
      Error(item.pos, std::string("a variable's initial value cannot hold ") + RelocName(v->reloc));
      return false;
    } else {
      // A value may be written as signed or unsigned for its width, so two bytes take -32768 to
      // 65535 and one byte takes -128 to 255. The 32-bit bounds are spelled out separately.
      s64 limit = width == 4 ? 0xFFFFFFFFLL : (1LL << (8 * width)) - 1;
      s64 low = width == 4 ? -0x80000000LL : -(1LL << (8 * width - 1));
      if (v->n < low || v->n > limit) {
        Error(item.pos, "the value " + std::to_string(v->n) + " does not fit in " +
                            std::to_string(width) + " bytes");
        return false;
      }
      for (u32 b = 0; b < width; ++b)
        data[base + pos + b] = static_cast<u8>(static_cast<u64>(v->n) >> (8 * b));
    }
    pos += width;
  }
  return true;
}

// Fixes the size of the block first, then writes the variables, collects the relocations and
// applies .datainit last. A size error returns with the file half filled, which is acceptable
// because Run discards the output whenever an error was reported.
void AssemblerState::BuildDataBlock(MainModuleFile& file) {
  u64 size = 0;
  for (const VariableDecl& v : m_variables) {
    // A string variable takes up at least one byte of the block, even when its declared size is 0.
    u32 need = v.kind == static_cast<u8>(VariableKind::String) ? std::max<u32>(v.size, 1) : v.size;
    size = std::max<u64>(size, u64{v.offset} + need);
  }
  u64 initEnd = 0;
  for (const DataInit& d : m_dataInits) {
    u64 end = d.offset;
    for (const InitItem& item : d.items) end += item.isWord ? 4 : item.bytes.size();
    initEnd = std::max(initEnd, end);
  }
  // A given .datasize is final and has to cover the variables. Without one, the block ends at the
  // furthest variable or .datainit item, counting each word as four bytes.
  if (m_dataSize) {
    if (*m_dataSize < size) {
      Error(SourcePos{0, 1, 1}, ".datasize " + std::to_string(*m_dataSize) +
                                    " is smaller than the variables need (" + std::to_string(size) +
                                    " bytes)");
      return;
    }
    size = *m_dataSize;
  } else {
    size = std::max(size, initEnd);
  }
  if (size > kMaxBlockSize) {
    Error(SourcePos{0, 1, 1}, "the data block is larger than 256 MiB");
    return;
  }
  file.data.assign(static_cast<size_t>(size), 0);
  std::vector<DataRelocation> fromVariables;
  // Relocations found in initial values are kept apart per variable, because all variables are
  // written before the loop below puts them in order with the .reloc lines.
  std::vector<std::vector<DataRelocation>> perVariable(m_variables.size());
  for (size_t i = 0; i < m_variables.size(); ++i) {
    const VariableDecl& v = m_variables[i];
    file.variables.push_back(VariableRecord{v.kind, v.cls, v.offset, v.size});
    WriteInitItems(v.init, v.offset, v.size, file.data, &perVariable[i]);
  }
  // Relocations in source order: a variable's own, and .reloc lines, as they were written.
  std::vector<size_t> taken(m_variables.size(), 0);
  for (const PendingRelocation& pending : m_relocations) {
    if (pending.fromVariable) {
      auto& list = perVariable[pending.variable];
      // Each pending entry takes the next relocation of its variable. The list can run short when
      // writing the initial value stopped at an error, so its length is checked first.
      if (taken[pending.variable] < list.size())
        file.relocations.push_back(list[taken[pending.variable]++]);
      continue;
    }
    auto cell = Eval(*pending.cell, EvalContext::DataBlock);
    auto target = Eval(*pending.target, EvalContext::DataBlock);
    if (!cell || !target) continue;
    auto plainOrData = [](const Value& v) {
      return v.reloc == RelocKind::None || v.reloc == RelocKind::Data;
    };
    if (!plainOrData(*cell) || !plainOrData(*target)) {
      Error(pending.pos, ".reloc takes data block offsets: numbers or &name");
      continue;
    }
    // The cell needs four bytes inside the block, but the target may equal the size and so point
    // just past the end. In a 16-byte block the last cell is 12 and the last target is 16.
    if (cell->n < 0 || cell->n + 4 > static_cast<s64>(size) || target->n < 0 ||
        target->n > static_cast<s64>(size)) {
      Error(pending.pos, ".reloc: the cell and the target must lie inside the " +
                             std::to_string(size) + "-byte data block");
      continue;
    }
    file.relocations.push_back(
        DataRelocation{static_cast<u32>(cell->n), static_cast<u32>(target->n)});
  }
  // Targets from initial values have not been range-checked yet, unlike those of .reloc. A target
  // of -4 was stored as 0xFFFFFFFC and is caught here, as it exceeds the largest permitted block.
  for (const DataRelocation& r : file.relocations) {
    if (u64{r.targetOffset} > size) {
      Error(SourcePos{0, 1, 1}, "a data relocation target lies outside the data block");
      break;
    }
  }
  // Runs after the variables are written, so .datainit bytes replace initial values they overlap.
  // The offset can lie outside only when .datasize fixed the size, since otherwise the block was
  // grown to hold these items.
  for (const DataInit& d : m_dataInits) {
    if (u64{d.offset} > size) {
      Error(d.pos, ".datainit: the offset lies outside the data block");
      continue;
    }
    WriteInitItems(d.items, d.offset, static_cast<u32>(size - d.offset), file.data, nullptr);
  }
}

// Produces source text that declares each label with .libsym and its code offset, so that modules
// can include it. It reads item offsets and is therefore valid only after Layout.
std::string AssemblerState::LibrarySymbolText() {
  std::vector<std::pair<u32, std::string>> labels;
  for (const std::string& name : m_labelOrder) {
    const Symbol* s = Find(name);
    if (s && s->kind == SymbolKind::Label)
      labels.emplace_back(m_items[static_cast<size_t>(s->value)].offset, name);
  }
  // Sorted by address; labels at the same address stay in the order they were defined, which keeps
  // the output the same from run to run.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "; Entry points of the library assembled from " +
                    std::filesystem::path(m_files[0]).filename().string() +
                    ".\n; Include this file in the modules that call it.\n";
  for (const auto& [offset, name] : labels) {
    char buffer[32];
    // Four is the minimum number of digits, not the maximum: 18 prints as 0x0012 and 70000 as
    // 0x11170.
    std::snprintf(buffer, sizeof buffer, "0x%04X", offset);
    out += ".libsym " + name + " " + buffer + "\n";
  }
  return out;
}

}  // namespace assembler
}  // namespace orb
