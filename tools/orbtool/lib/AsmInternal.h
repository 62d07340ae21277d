#pragma once

// The assembler's working state, shared by its source files. Not part of the library's interface.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AsmLexer.h"
#include "AsmText.h"
#include "Assembler.h"
#include "script/ModuleFile.h"

namespace orb::assembler {

struct SourcePos {
  u32 file = 0;  // index into the list of files read
  u32 line = 0;  // 1-based
  u32 column = 0;
};

// What a value means to the loader. Each kind except None and Data is one fixup list; Data is an
// offset inside the main module's data block (a data relocation target).
enum class RelocKind : u8 { None, Variable, Function, Reserved, Library, Self, Data };

struct Value {
  RelocKind reloc = RelocKind::None;
  s64 n = 0;  // the number, variable index, function index, or offset
};

enum class ExprOp : u8 {
  Number,     // n
  Name,       // name: a constant, label, library symbol or system function
  AddressOf,  // @a or &a: a variable's address (a is a Name or a Number index)
  Prefixed,   // name is "fn", "lib", "self" or "res"; a is the number
  WordRef,    // name.aK: operand word k of the instruction at label name
  NextRef,    // next.aK: operand word k of the instruction after the statement; item = anchor id
  ItemRef,    // made by pseudo-instructions: byte n of item number item
  Unary,      // name is the operator; a the operand
  Binary,     // name is the operator; a, b the operands
};

struct Expr {
  ExprOp op = ExprOp::Number;
  s64 n = 0;
  std::string name;
  u32 item = 0;
  u32 k = 0;
  std::shared_ptr<const Expr> a, b;
  SourcePos pos;
  u32 height = 1;  // nodes on the longest path down; evaluation and destruction recurse that deep
};
using ExprPtr = std::shared_ptr<const Expr>;

// Where a value is evaluated: in code and constant data a variable's address is its table index
// (fixup list 1); in the main module's data block it is its offset there.
enum class EvalContext : u8 { Code, DataBlock };

enum class Section : u8 { Text, Data };

enum class ItemKind : u8 { Label, Instruction, Data, Align };

// A word (or byte) of an item whose value is known only after layout.
struct Slot {
  u32 pos = 0;   // byte offset inside the item
  u8 width = 4;  // 4 or 1
  ExprPtr expr;
};

// One piece of the code block: an instruction, a run of data, alignment padding or a label.
struct Item {
  ItemKind kind = ItemKind::Data;
  Section section = Section::Text;
  SourcePos pos;
  std::vector<u8> bytes;
  std::vector<Slot> slots;
  u32 align = 0;   // Align items: the boundary
  u8 fill = 0;     // Align items: the padding byte
  u32 offset = 0;  // offset in the code block, set by the layout
};

enum class SymbolKind : u8 { Constant, Label, Variable, LibrarySymbol };

struct Symbol {
  SymbolKind kind = SymbolKind::Constant;
  s64 value = 0;  // constant value, label item index, variable index, or library offset
  SourcePos pos;
};

// One value of a variable's initial contents, or of a .datainit run.
struct InitItem {
  bool isWord = false;  // a number or &address taking 4 bytes (fewer at the variable's end)
  ExprPtr expr;
  std::vector<u8> bytes;  // raw bytes, or text with its terminating zero
  SourcePos pos;
};

struct VariableDecl {
  std::string name;
  u8 kind = 0;
  u8 cls = 0;
  u32 size = 0;
  u32 offset = 0;
  std::vector<InitItem> init;
  SourcePos pos;
};

struct DataInit {
  u32 offset = 0;
  std::vector<InitItem> items;
  SourcePos pos;
};

// A data relocation, either from an &address in a variable's initial value or from .reloc.
struct PendingRelocation {
  bool fromVariable = false;
  u32 variable = 0;  // fromVariable: the variable and the byte of its cell
  u32 cellPos = 0;
  ExprPtr cell;  // .reloc: both as expressions
  ExprPtr target;
  SourcePos pos;
};

struct ExplicitFixup {
  u32 list = 1;  // 1..5
  ExprPtr offset;
  ExprPtr value;
  SourcePos pos;
};

struct Patch {
  ExprPtr offset;
  std::vector<u8> bytes;
  SourcePos pos;
};

enum class FileKind : u8 { Unset, Main, Module, Library };

// Where next.aK starts looking: the first item after its statement, in the statement's section.
struct NextAnchor {
  u32 scanFrom = 0;
  Section section = Section::Text;
};

// A pseudo-instruction operand: a variable (its value is copied in at run time) or an expression.
struct PseudoOperand {
  bool isVariable = false;
  std::string name;
  ExprPtr expr;
  SourcePos pos;
};

// A cursor over one line's tokens.
struct Cursor {
  const std::vector<Token>& tokens;
  size_t i = 0;
  const Token& Peek(size_t ahead = 0) const {
    return tokens[std::min(i + ahead, tokens.size() - 1)];
  }
  const Token& Next() {
    const Token& t = Peek();
    if (i < tokens.size() - 1) ++i;
    return t;
  }
  bool AtEnd() const { return Peek().kind == TokenKind::End; }
  bool Accept(std::string_view punct) {
    if (!Peek().Is(punct)) return false;
    Next();
    return true;
  }
};

class AssemblerState {
 public:
  explicit AssemblerState(const AssembleOptions& options) : m_options(options) {}
  AssembleResult Run(std::string_view source, const std::string& fileName);

 private:
  // Files and lines (Assembler.cpp).
  void ProcessFile(std::string_view text, u32 fileIndex, int depth);
  bool ProcessInclude(const std::string& name, SourcePos pos, int depth);
  SourceFile ReadFile(const std::string& path);

  // Statements (AsmStatements.cpp).
  void ProcessLine(std::string_view line, SourcePos linePos, int depth);
  void ParseDirective(Cursor& c, const Token& directive, int depth);
  void ParseInstruction(Cursor& c, u32 opcode, SourcePos pos);
  void ParseAssignment(Cursor& c, const Token& target);
  void ParseIf(Cursor& c, SourcePos pos);
  void ParseSys(Cursor& c, SourcePos pos);
  bool ParseInitItems(Cursor& c, std::vector<InitItem>& items);
  bool ParseByteList(Cursor& c, std::vector<u8>& out, bool allowEmpty);
  // Encodes a message or choice text (with "{...}" references) into item bytes and slots.
  bool EncodeReferenceText(const Token& literal, Item& item, bool* hasReferences);
  bool DecodeString(const Token& literal, ReferenceMode mode, std::vector<TextPiece>& pieces);
  bool ExpectEnd(Cursor& c);
  bool RequireKind(SourcePos pos);
  SourcePos At(const Token& t) const;

  // Directives (AsmStatements.cpp). Each row of the table in FindDirective names one and the
  // handler that reads its operands.
  struct DirectiveUse {
    const std::string& name;  // without the dot
    SourcePos pos;            // of the directive
    int depth;                // how deep in .include files the line is
  };
  using DirectiveHandler = void (AssemblerState::*)(Cursor& c, const DirectiveUse& use);
  struct Directive {
    const char* name;          // without the dot
    FileKind declares;         // the kind of file it says this is, used alone; Unset for most
    DirectiveHandler handler;  // reads the operands; nullptr when it only says what the file is
  };
  static const Directive* FindDirective(std::string_view name);
  void ParseModuleName(Cursor& c, const DirectiveUse& use);
  void DirectiveInclude(Cursor& c, const DirectiveUse& use);
  void DirectiveEqu(Cursor& c, const DirectiveUse& use);
  void DirectiveLibsym(Cursor& c, const DirectiveUse& use);
  void DirectiveText(Cursor& c, const DirectiveUse& use);
  void DirectiveData(Cursor& c, const DirectiveUse& use);
  void DirectiveWord(Cursor& c, const DirectiveUse& use);
  void ParseDataBytes(Cursor& c, const DirectiveUse& use);
  void DirectiveString(Cursor& c, const DirectiveUse& use);
  void DirectiveAscii(Cursor& c, const DirectiveUse& use);
  enum class Terminator : u8 { None, Nul };
  void ParseStrings(Cursor& c, const DirectiveUse& use, Terminator terminator);
  void ParseMessage(Cursor& c, const DirectiveUse& use);
  void ParseChoices(Cursor& c, const DirectiveUse& use);
  // .space and .align: a count and an optional fill byte.
  std::optional<std::pair<s64, u8>> ParseCountAndFill(Cursor& c, const DirectiveUse& use);
  void DirectiveSpace(Cursor& c, const DirectiveUse& use);
  void DirectiveAlign(Cursor& c, const DirectiveUse& use);
  void ParseVariable(Cursor& c, const DirectiveUse& use);
  void DirectiveDatasize(Cursor& c, const DirectiveUse& use);
  void DirectiveDatainit(Cursor& c, const DirectiveUse& use);
  void DirectiveReloc(Cursor& c, const DirectiveUse& use);
  void DirectiveReadbits(Cursor& c, const DirectiveUse& use);
  void DirectiveHeader(Cursor& c, const DirectiveUse& use);
  void DirectiveDebug(Cursor& c, const DirectiveUse& use);
  void DirectiveFixups(Cursor& c, const DirectiveUse& use);
  void DirectiveFixup(Cursor& c, const DirectiveUse& use);
  void DirectiveInstrbytes(Cursor& c, const DirectiveUse& use);
  void DirectivePatch(Cursor& c, const DirectiveUse& use);
  void DirectiveFixuppad(Cursor& c, const DirectiveUse& use);
  void DirectiveTrailing(Cursor& c, const DirectiveUse& use);
  void DirectiveRawbody(Cursor& c, const DirectiveUse& use);

  // Expressions (AsmStatements.cpp).
  ExprPtr ParseExpr(Cursor& c);
  ExprPtr ParseBinary(Cursor& c, int level);
  ExprPtr ParsePrimary(Cursor& c);
  std::optional<PseudoOperand> ParsePseudoOperand(Cursor& c);
  bool IsVariableToken(const Cursor& c, size_t ahead = 0) const;
  std::optional<s64> ParseConstant(Cursor& c);
  bool RestMentionsVariable(const Cursor& c) const;

  // Emission helpers for pseudo-instructions (AsmStatements.cpp).
  u32 PushItem(Item item);
  u32 EmitInstruction(u32 opcode, std::vector<ExprPtr> operands, SourcePos pos);
  void EmitOperation(u32 opcode, const std::vector<PseudoOperand>& inputs, ExprPtr destination,
                     SourcePos pos);
  u32 ScratchItem(SourcePos pos);
  ExprPtr MakeNumber(s64 n, SourcePos pos);
  ExprPtr MakeVariableAddress(const std::string& name, SourcePos pos);
  ExprPtr MakeItemRef(u32 item, u32 byte, SourcePos pos);

  // Symbols (Assembler.cpp).
  bool Define(const std::string& name, SymbolKind kind, s64 value, SourcePos pos);
  const Symbol* Find(const std::string& name) const;
  const VariableDecl* FindVariable(const std::string& name) const;

  // Evaluation, layout and output (Assembler.cpp).
  std::optional<Value> Eval(const Expr& e, EvalContext context);
  std::optional<Value> EvalConstantExpr(const Expr& e);
  std::optional<u32> ItemOperandOffset(u32 item, u32 k, SourcePos pos);
  bool Layout();
  void EmitCode(std::vector<u8>& code, ModuleBody& body);
  void BuildDataBlock(MainModuleFile& file);
  bool WriteInitItems(const std::vector<InitItem>& items, u32 base, u32 size, std::vector<u8>& data,
                      std::vector<DataRelocation>* relocations);
  std::string LibrarySymbolText();

  // Messages.
  void Error(SourcePos pos, const std::string& what);
  std::string Where(SourcePos pos) const;

  const AssembleOptions& m_options;
  Cp932Codec m_codec;
  std::vector<std::string> m_files;      // names as shown in messages
  std::vector<std::string> m_filePaths;  // paths used to find included files
  std::set<std::string> m_included;
  std::vector<std::pair<SourcePos, std::string>> m_errors;
  bool m_tooManyErrors = false;
  // Keeps a mistaken .space or .datasize from asking for gigabytes.
  static constexpr u64 kMaxBlockSize = 0x10000000;
  static constexpr u32 kMaxExprDepth = kMaxNesting;
  // A chain of binary operators ("1+1+...") builds a tree this tall at most.
  static constexpr u32 kMaxExprHeight = 1000;
  u32 m_exprDepth = 0;
  SourcePos m_line;      // the line being read
  u32 m_columnBase = 0;  // added to token columns when reading text inside a string

  FileKind m_kind = FileKind::Unset;
  bool m_kindError = false;
  Section m_section = Section::Text;
  std::vector<Item> m_items;
  u64 m_itemBytes = 0;  // bytes of all items so far, so .space stops before the memory runs out
  std::unordered_map<std::string, Symbol> m_symbols;
  std::vector<std::string> m_labelOrder;  // label names in definition order
  std::vector<NextAnchor> m_nextAnchors;  // indexed by the NextRef's item field
  std::vector<u32> m_openAnchors;         // anchors of the statement being read
  std::optional<u32> m_scratch;

  // Header and data block of a main module file.
  std::array<u8, 6> m_header{};
  bool m_headerSet = false;
  u32 m_readBits = 0;
  std::vector<ModuleNameEntry> m_names;
  std::vector<VariableDecl> m_variables;
  u32 m_variableCursor = 0;
  std::optional<u32> m_dataSize;
  std::vector<DataInit> m_dataInits;
  std::vector<PendingRelocation> m_relocations;
  u32 m_headerDebug = 0;
  u32 m_bodyDebug = 0;

  // Module body details.
  bool m_explicitFixups = false;
  std::vector<ExplicitFixup> m_fixups;
  std::vector<Patch> m_patches;
  ExprPtr m_instructionBytes;
  std::vector<u8> m_fixupPadding;
  std::vector<u8> m_trailing;
  std::optional<std::vector<u8>> m_rawBody;
  SourcePos m_rawBodyPos;

  // After layout, per section: the index of the first instruction or data item at or after each
  // item index (m_items.size() when there is none), so label.aK and next.aK need no scan.
  std::array<std::vector<u32>, 2> m_solidFrom;
  u32 SolidItemFrom(size_t index, Section section) const;
  bool m_layoutDone = false;
  u32 m_textSize = 0;
  u32 m_codeSize = 0;
};

}  // namespace orb::assembler
