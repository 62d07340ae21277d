// Statements of the assembly language: labels, directives, instructions and pseudo-instructions.

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "AsmInternal.h"
#include "common/Encoding.h"
#include "script/Opcodes.h"
#include "script/SystemFunctionList.h"

namespace orb::assembler {
namespace {

constexpr u32 Op(Opcode op) {
  return static_cast<u32>(op);
}

// Built once, on the first call, and shared by later calls. The value stored for a mnemonic is its
// index in kOpcodeInfo; ProcessLine hands that index to ParseInstruction, which uses it both as
// the opcode number and to look up the operand count, so the order of kOpcodeInfo must match the
// opcode values.
const std::unordered_map<std::string, u32>& Mnemonics() {
  static const std::unordered_map<std::string, u32> table = [] {
    std::unordered_map<std::string, u32> t;
    for (u32 i = 0; i < kOpcodeCount; ++i) t.emplace(kOpcodeInfo[i].mnemonic, i);
    return t;
  }();
  return table;
}

// Wording for the "found ..." part of error messages. Names and operators are quoted back as
// written, while strings, byte strings and character constants are only named by kind, so a long
// literal does not flood the message.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End:
      return "the end of the line";
    case TokenKind::Identifier:
      return "'" + t.text + "'";
    case TokenKind::Directive:
      return "'." + t.text + "'";
    case TokenKind::Number:
      return "the number " + std::to_string(t.number);
    case TokenKind::Character:
      return "a character constant";
    case TokenKind::String:
      return "a string";
    case TokenKind::HexBlob:
      return "a byte string";
    case TokenKind::Punct:
      return "'" + t.text + "'";
  }
  return "a token";
}

// Turns pairs of hex digits into bytes: "1F" gives 1 * 16 + 15 = 31. There is no check of the
// characters, because the lexer already limits a HexBlob's text to hex digits. With an odd number
// of digits the last one would be dropped by the loop condition.
std::vector<u8> HexBytes(const std::string& digits) {
  // Setting bit 0x20 folds upper case to lower case, so 'F' and 'f' both give 15.
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<u8>(v(digits[i]) * 16 + v(digits[i + 1])));
  return out;
}

// Reads the K of an operand word name aK: "a0" gives 0 and "a12" gives 12. A lone "a" or any
// non-digit after it gives nullopt, which lets ParsePrimary report the error.
std::optional<u32> OperandWordIndex(const std::string& text) {
  if (text.size() < 2 || text[0] != 'a') return std::nullopt;
  u32 k = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    // The limit is tested before the multiplication, so k is at most 100000 when it grows by
    // another digit. The largest result is therefore 1000009 and u32 cannot wrap around.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || k > 100000) return std::nullopt;
    k = k * 10 + static_cast<u32>(text[i] - '0');
  }
  return k;
}

// Searches the whole tree, since the address may sit deep inside, as in (@x + 4). ParseVariable
// uses the answer to decide whether an initial word needs a relocation entry.
bool ContainsAddressOf(const Expr& e) {
  if (e.op == ExprOp::AddressOf) return true;
  return (e.a && ContainsAddressOf(*e.a)) || (e.b && ContainsAddressOf(*e.b));
}

// The machine operation for a binary operator of the pseudo-instructions.
std::optional<u32> BinaryOpcode(const Token& t) {
  // "mod" is lexed as an identifier, so it has to be tested before the check that rejects
  // everything but punctuation. It maps to OpMod, which is a different operation from the OpRem
  // behind "%".
  if (t.IsWord("mod")) return Op(Opcode::OpMod);
  if (t.kind != TokenKind::Punct) return std::nullopt;
  static const std::unordered_map<std::string, Opcode> table = {
      {"+", Opcode::OpAdd},         {"-", Opcode::OpSub},           {"*", Opcode::OpMul},
      {"/", Opcode::OpDiv},         {"%", Opcode::OpRem},           {"&", Opcode::OpAnd},
      {"|", Opcode::OpOr},          {"^", Opcode::OpXor},           {"<<", Opcode::OpShiftLeft},
      {">>", Opcode::OpShiftRight}, {"<", Opcode::OpLess},          {"<=", Opcode::OpLessEqual},
      {">", Opcode::OpGreater},     {">=", Opcode::OpGreaterEqual}, {"==", Opcode::OpEqual},
      {"!=", Opcode::OpNotEqual},
  };
  auto it = table.find(t.text);
  if (it == table.end()) return std::nullopt;
  return Op(it->second);
}

// "if a < b goto L" jumps when the comparison holds; OpJumpIfZero jumps when its operand is 0,
// so the expansion computes the opposite comparison.
std::optional<u32> NegatedComparison(const Token& t) {
  // For "if a < b goto L" this returns OpGreaterEqual. With a = 3 and b = 5 that comparison is
  // false and yields 0, so the jump is taken. A token outside the six comparisons, such as goto,
  // gives nullopt and ParseIf reports it.
  if (t.kind != TokenKind::Punct) return std::nullopt;
  static const std::unordered_map<std::string, Opcode> table = {
      {"<", Opcode::OpGreaterEqual}, {"<=", Opcode::OpGreater},  {">", Opcode::OpLessEqual},
      {">=", Opcode::OpLess},        {"==", Opcode::OpNotEqual}, {"!=", Opcode::OpEqual},
  };
  auto it = table.find(t.text);
  if (it == table.end()) return std::nullopt;
  return Op(it->second);
}

// ProcessLine looks at the second token of a line with this test to recognise an assignment. "=="
// is deliberately absent from the list, since it is a comparison and cannot start an assignment.
bool IsAssignmentOperator(const Token& t) {
  static const char* const kOps[] = {
      "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--"};
  for (const char* op : kOps)
    if (t.Is(op)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines

SourcePos AssemblerState::At(const Token& t) const {
  // m_columnBase is 0 for ordinary tokens. While EncodeReferenceText parses a reference inside a
  // string, it holds the distance from that reference to the start of the line, so the same
  // parsing functions report columns of the real source line. The file and line come from m_line,
  // which must therefore describe the statement being parsed.
  return SourcePos{m_line.file, m_line.line, t.column + m_columnBase};
}

// Returns false for each statement that comes before the file kind is known, but m_kindError
// limits the message to one; otherwise a file without a kind would repeat it for line after line.
bool AssemblerState::RequireKind(SourcePos pos) {
  if (m_kind != FileKind::Unset) return true;
  if (!m_kindError) {
    Error(pos, "the file must start by saying what it is: .main, .module or .library");
    m_kindError = true;
  }
  return false;
}

// Reports the first leftover token. The functions that build items call this before pushing them,
// so a statement with stray tokens at its end adds no item beyond its labels.
bool AssemblerState::ExpectEnd(Cursor& c) {
  if (c.AtEnd()) return true;
  Error(At(c.Peek()), "unexpected " + Describe(c.Peek()) + " after the end of the statement");
  return false;
}

// The returned index identifies the item from then on: label symbols and ItemRef expressions store
// it, so items must be appended and not reordered or removed. m_itemBytes sums the bytes present
// at this moment; an Align item has none, so its padding is not counted. DirectiveSpace checks its
// limit against this sum.
u32 AssemblerState::PushItem(Item item) {
  m_itemBytes += item.bytes.size();
  m_items.push_back(std::move(item));
  return static_cast<u32>(m_items.size() - 1);
}

// Handles one source line: leading labels first, then at most one statement chosen by the first
// token, then the next.aK references that the statement opened. Included files come back here for
// their own lines, so the per-line state set at the top is overwritten during an .include, and
// DirectiveInclude has to put it back.
void AssemblerState::ProcessLine(std::string_view line, SourcePos linePos, int depth) {
  std::vector<Token> tokens;
  LexError lexError;
  m_line = linePos;
  m_columnBase = 0;
  if (!LexLine(line, tokens, lexError)) {
    Error(SourcePos{linePos.file, linePos.line, lexError.column}, lexError.what);
    return;
  }
  Cursor c{tokens};
  // An .include reads whole statements of its own in the middle of this one.
  std::vector<u32> outerAnchors = std::move(m_openAnchors);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before this line
  // starts to collect its own anchors.
  m_openAnchors.clear();

  // A line may carry several labels in a row, and they may stand alone or in front of a statement.
  // Two tokens are examined because a name without the colon is already the start of the
  // statement.
  while (c.Peek().kind == TokenKind::Identifier && c.Peek(1).Is(":")) {
    const Token& name = c.Next();
    c.Next();
    if (!RequireKind(At(name))) {
      // This early return has to hand the outer statement its anchors back, just as the normal end
      // of the function does.
      m_openAnchors = std::move(outerAnchors);
      return;
    }
    // A label is an item without bytes, and its symbol stores the item index instead of an
    // address. The address can thus be worked out once the sizes of the items before it are
    // settled.
    Item label;
    label.kind = ItemKind::Label;
    label.section = m_section;
    label.pos = At(name);
    u32 index = PushItem(std::move(label));
    Define(name.text, SymbolKind::Label, index, At(name));
  }
  if (!c.AtEnd()) {
    const Token& t = c.Peek();
    if (t.kind == TokenKind::Directive) {
      c.Next();
      ParseDirective(c, t, depth);
    } else if (t.kind == TokenKind::Identifier) {
      if (RequireKind(At(t))) {
        // The order of the tests decides what a word means. "sys", "goto" and "if" come first, so
        // they cannot be assigned to. The assignment test comes before the mnemonic test, so a
        // variable that shares its name with a mnemonic can still stand on the left of "=".
        auto mnemonic = Mnemonics().find(t.text);
        if (t.text == "sys") {
          ParseSys(c, At(t));
        } else if (t.text == "goto") {
          c.Next();
          if (ExprPtr target = ParseExpr(c); target && ExpectEnd(c))
            EmitInstruction(Op(Opcode::OpJump), {target}, At(t));
        } else if (t.text == "if") {
          ParseIf(c, At(t));
        } else if (IsAssignmentOperator(c.Peek(1))) {
          ParseAssignment(c, t);
        } else if (mnemonic != Mnemonics().end()) {
          c.Next();
          ParseInstruction(c, mnemonic->second, At(t));
        } else {
          Error(At(t), "unknown mnemonic '" + t.text + "'");
        }
      }
    } else {
      Error(At(t), "expected an instruction, a directive or a label, found " + Describe(t));
    }
  }
  // next.aK counts from the last item this statement produced.
  for (u32 a : m_openAnchors)
    m_nextAnchors[a] = NextAnchor{static_cast<u32>(m_items.size()), m_section};
  // Every anchor opened on this line has now been given the item count as it stands after the
  // whole statement. If the line produced items 10 and 11, next.a0 refers to the first fitting
  // item from 12 on, not to item 11, even though the reference was parsed before either existed.
  m_openAnchors = std::move(outerAnchors);
}

// ---------------------------------------------------------------------------------------------
// Expressions

ExprPtr AssemblerState::ParseExpr(Cursor& c) {
  return ParseBinary(c, 0);
}

// Each level of kLevels binds tighter than the one before it, and a level reads its operands from
// the next one. In 2 + 3 * 4 the "+" level gets 3 * 4 as its right operand. The loop groups to the
// left, so 8 - 2 - 1 is (8 - 2) - 1 = 5. Comparisons and "mod" are not in the table, so parsing
// stops in front of them. A null result means the parse has failed.
ExprPtr AssemblerState::ParseBinary(Cursor& c, int level) {
  static const std::vector<std::vector<std::string>> kLevels = {
      {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
  if (level == static_cast<int>(kLevels.size())) return ParsePrimary(c);
  ExprPtr left = ParseBinary(c, level + 1);
  if (!left) return nullptr;
  for (;;) {
    const Token& t = c.Peek();
    const auto& ops = kLevels[static_cast<size_t>(level)];
    if (t.kind != TokenKind::Punct || std::find(ops.begin(), ops.end(), t.text) == ops.end())
      return left;
    c.Next();
    ExprPtr right = ParseBinary(c, level + 1);
    if (!right) return nullptr;
    auto e = std::make_shared<Expr>();
    e->op = ExprOp::Binary;
    e->name = t.text;
    e->a = left;
    e->b = right;
    e->pos = At(t);
    // A chain such as 1 + 2 + 3 is read by the loop and does not raise m_exprDepth, yet each
    // further term makes the tree one level deeper on its left side. Functions that walk the tree
    // recursively, like ContainsAddressOf, would then need a stack frame per term, so the height
    // is limited separately from the nesting.
    e->height = 1 + std::max(left->height, right->height);
    if (e->height > kMaxExprHeight) {
      Error(At(t), "the expression is too long: more than " + std::to_string(kMaxExprHeight) +
                       " terms in one chain of operators");
      return nullptr;
    }
    left = e;
  }
}

// Reads one operand with its prefixes and suffixes and leaves any binary operator after it to the
// caller. Names are stored in the tree without being looked up, so an expression may mention a
// symbol that is defined further down.
ExprPtr AssemblerState::ParsePrimary(Cursor& c) {
  const Token& t = c.Peek();
  // Parentheses and unary operators recurse; a hostile line must not exhaust the stack.
  if (m_exprDepth >= kMaxExprDepth) {
    Error(At(t), "the expression is nested too deeply");
    return nullptr;
  }
  // The destructor lowers the count on each return path. Without it, the many early error returns
  // would leave the depth raised, and later expressions would be refused as too deeply nested.
  struct DepthGuard {
    u32& depth;
    explicit DepthGuard(u32& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(m_exprDepth);
  auto e = std::make_shared<Expr>();
  e->pos = At(t);
  if (t.kind == TokenKind::Number || t.kind == TokenKind::Character) {
    c.Next();
    e->op = ExprOp::Number;
    e->n = t.number;
    return e;
  }
  if (t.Is("?")) {  // a word the program fills in at run time
    c.Next();
    e->op = ExprOp::Number;
    return e;
  }
  if (t.Is("(")) {
    c.Next();
    ExprPtr inner = ParseExpr(c);
    if (!inner) return nullptr;
    if (!c.Accept(")")) {
      Error(At(c.Peek()), "expected ')', found " + Describe(c.Peek()));
      return nullptr;
    }
    return inner;
  }
  // The operand is a primary, not a whole expression, so the sign binds tighter than the binary
  // operators: -2 + 5 is (-2) + 5 = 3.
  if (t.Is("-") || t.Is("~")) {
    c.Next();
    ExprPtr inner = ParsePrimary(c);
    if (!inner) return nullptr;
    e->op = ExprOp::Unary;
    e->name = t.text;
    e->a = inner;
    e->height = inner->height + 1;
    return e;
  }
  // "&" has two meanings, told apart by position. Here an operand is expected, so it means
  // address-of like "@"; after a complete operand, ParseBinary consumes it as the bitwise
  // operator.
  if (t.Is("@") || t.Is("&")) {
    c.Next();
    const Token& what = c.Peek();
    ExprPtr inner;
    // The name becomes a Name node directly instead of going through ParsePrimary. Words such as
    // "next" or "fn" therefore have no special meaning after "@", and a following ".a0" is not
    // read as part of the operand.
    if (what.kind == TokenKind::Identifier) {
      c.Next();
      auto name = std::make_shared<Expr>();
      name->op = ExprOp::Name;
      name->name = what.text;
      name->pos = At(what);
      inner = name;
    } else if (what.kind == TokenKind::Number || what.Is("(")) {
      inner = ParsePrimary(c);
    } else {
      Error(At(what), t.text + " needs a variable name or index, found " + Describe(what));
      return nullptr;
    }
    if (!inner) return nullptr;
    e->op = ExprOp::AddressOf;
    e->a = inner;
    e->height = inner->height + 1;
    return e;
  }
  // "goto" is kept out so that a line like "if goto L" is reported as lacking a value, instead of
  // taking the keyword for a symbol name.
  if (t.kind == TokenKind::Identifier && t.text != "goto") {
    c.Next();
    // The four prefixes count as such only when a colon follows, so symbols called "res" or "lib"
    // stay usable. The prefix applies to one primary: fn:3 + 1 is (fn:3) + 1.
    if (c.Peek().Is(":") &&
        (t.text == "fn" || t.text == "lib" || t.text == "self" || t.text == "res")) {
      c.Next();
      ExprPtr inner = ParsePrimary(c);
      if (!inner) return nullptr;
      e->op = ExprOp::Prefixed;
      e->name = t.text;
      e->a = inner;
      e->height = inner->height + 1;
      return e;
    }
    if (c.Peek().Is(".") && c.Peek(1).kind == TokenKind::Identifier) {
      auto k = OperandWordIndex(c.Peek(1).text);
      if (!k) {
        Error(At(c.Peek(1)), "after '.' an operand word a0, a1, ... is expected");
        return nullptr;
      }
      c.Next();
      c.Next();
      e->k = *k;
      // The item that next.aK refers to is not known yet, because the current statement has still
      // to push its own items. An empty entry is reserved in m_nextAnchors, the expression
      // remembers its index, and ProcessLine fills the entry in when the statement is done.
      if (t.text == "next") {
        e->op = ExprOp::NextRef;
        e->item = static_cast<u32>(m_nextAnchors.size());
        m_openAnchors.push_back(e->item);
        m_nextAnchors.push_back({});
      } else {
        e->op = ExprOp::WordRef;
        e->name = t.text;
      }
      return e;
    }
    if (t.text == "next") {
      Error(At(t), "write next.a0, next.a1, ... for an operand word of the next instruction");
      return nullptr;
    }
    e->op = ExprOp::Name;
    e->name = t.text;
    return e;
  }
  if (t.kind == TokenKind::String) {
    Error(At(t), "a string cannot stand here; put text in .string and use its label");
    return nullptr;
  }
  Error(At(t), "expected a value, found " + Describe(t));
  return nullptr;
}

// For operands whose value is needed while the line is being read, such as sizes, offsets and
// keys. Where a value may wait until the layout is known, the callers use ParseExpr and store the
// tree instead.
std::optional<s64> AssemblerState::ParseConstant(Cursor& c) {
  ExprPtr e = ParseExpr(c);
  if (!e) return std::nullopt;
  auto v = EvalConstantExpr(*e);
  if (!v) return std::nullopt;
  return v->n;
}

// Tells whether the token is a bare variable name whose value is meant. A name followed by "." or
// ":" is the start of a word reference or a prefix, so it does not qualify even if a variable has
// that name.
bool AssemblerState::IsVariableToken(const Cursor& c, size_t ahead) const {
  const Token& t = c.Peek(ahead);
  if (t.kind != TokenKind::Identifier || !FindVariable(t.text)) return false;
  const Token& after = c.Peek(ahead + 1);
  return !after.Is(".") && !after.Is(":");
}

// Looks ahead without moving the cursor, so that the caller can choose between one expression
// worked out by the assembler and an operation performed at run time. "y + 4" mentions the
// variable y; "@y + 4" does not, because an address is a value the assembler can compute itself.
bool AssemblerState::RestMentionsVariable(const Cursor& c) const {
  for (size_t j = c.i; j < c.tokens.size(); ++j) {
    const Token& t = c.tokens[j];
    if (t.kind != TokenKind::Identifier || !FindVariable(t.text)) continue;
    if (j > 0 && (c.tokens[j - 1].Is("@") || c.tokens[j - 1].Is("&") || c.tokens[j - 1].Is(".")))
      continue;
    if (j + 1 < c.tokens.size() && (c.tokens[j + 1].Is(".") || c.tokens[j + 1].Is(":"))) continue;
    return true;
  }
  return false;
}

// An operand is either a variable, whose value is fetched at run time, or one primary expression.
// An operator between constants would be taken for the operator of the statement, so such a
// constant needs parentheses: x = y + (2 * 3).
std::optional<PseudoOperand> AssemblerState::ParsePseudoOperand(Cursor& c) {
  PseudoOperand operand;
  operand.pos = At(c.Peek());
  if (IsVariableToken(c)) {
    operand.isVariable = true;
    operand.name = c.Next().text;
    return operand;
  }
  operand.expr = ParsePrimary(c);
  if (!operand.expr) return std::nullopt;
  return operand;
}

ExprPtr AssemblerState::MakeNumber(s64 n, SourcePos pos) {
  auto e = std::make_shared<Expr>();
  e->op = ExprOp::Number;
  e->n = n;
  e->pos = pos;
  return e;
}

// Builds the same tree that ParsePrimary produces for "@name", so generated operands are evaluated
// by the same rules as written ones.
ExprPtr AssemblerState::MakeVariableAddress(const std::string& name, SourcePos pos) {
  auto inner = std::make_shared<Expr>();
  inner->op = ExprOp::Name;
  inner->name = name;
  inner->pos = pos;
  auto e = std::make_shared<Expr>();
  e->op = ExprOp::AddressOf;
  e->a = inner;
  e->pos = pos;
  return e;
}

// Refers to a byte within an item by the item's index. The item does not have to exist yet: the
// expansions below point at instructions they are about to push. In an instruction, byte 4 is the
// first operand word, because the opcode fills bytes 0 to 3.
ExprPtr AssemblerState::MakeItemRef(u32 item, u32 byte, SourcePos pos) {
  auto e = std::make_shared<Expr>();
  e->op = ExprOp::ItemRef;
  e->item = item;
  e->n = byte;
  e->pos = pos;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Instructions and pseudo-instructions

u32 AssemblerState::EmitInstruction(u32 opcode, std::vector<ExprPtr> operands, SourcePos pos) {
  Item item;
  item.kind = ItemKind::Instruction;
  item.section = m_section;
  item.pos = pos;
  bool table = opcode == Op(Opcode::OpJumpTable);
  // One word for the opcode, one for each operand, and for a jump table one more for the end
  // marker. An instruction with two operands takes 12 bytes with slots at 4 and 8; a jump table
  // with an index and two targets takes 20 bytes and its marker sits at 16. The operand words stay
  // 0 here, their expressions being kept in the slots.
  item.bytes.assign(4 * (1 + operands.size() + (table ? 1 : 0)), 0);
  WriteLe32(item.bytes.data(), opcode);
  for (size_t k = 0; k < operands.size(); ++k)
    item.slots.push_back(Slot{static_cast<u32>(4 + 4 * k), 4, operands[k]});
  if (table) WriteLe32(item.bytes.data() + item.bytes.size() - 4, kJumpTableEnd);
  return PushItem(std::move(item));
}

// Parses an instruction written by its mnemonic. "," and "->" are interchangeable as separators,
// so the arrow is purely a matter of readability. The number of operands is checked after the
// whole line has been read.
void AssemblerState::ParseInstruction(Cursor& c, u32 opcode, SourcePos pos) {
  std::vector<ExprPtr> operands;
  if (!c.AtEnd()) {
    do {
      ExprPtr e = ParseExpr(c);
      if (!e) return;
      operands.push_back(e);
    } while (c.Accept(",") || c.Accept("->"));
  }
  if (!ExpectEnd(c)) return;
  const OpcodeInfo& info = kOpcodeInfo[opcode];
  // A jump table has no fixed operand count, so it is only checked for its minimum and must be
  // kept away from the comparison with operandCount.
  if (opcode == Op(Opcode::OpJumpTable)) {
    if (operands.size() < 2) {
      Error(pos, "jumptable takes an index and at least one target");
      return;
    }
  } else if (operands.size() != info.operandCount) {
    Error(pos, std::string(info.mnemonic) + " takes " + std::to_string(info.operandCount) +
                   (info.operandCount == 1 ? " operand" : " operands") + ", not " +
                   std::to_string(operands.size()));
    return;
  }
  EmitInstruction(opcode, std::move(operands), pos);
}

// The copy-into-operand pattern: each variable input is copied into its operand word of the
// operation at run time, then the operation runs with immediates everywhere else.
void AssemblerState::EmitOperation(u32 opcode, const std::vector<PseudoOperand>& inputs,
                                   ExprPtr destination, SourcePos pos) {
  u32 copies = static_cast<u32>(
      std::count_if(inputs.begin(), inputs.end(), [](const auto& in) { return in.isVariable; }));
  // The index of the operation is worked out before anything is pushed, because the copies in
  // front of it have to point into it. Each variable input costs exactly one item: with 10 items
  // present and two variables, the copies become 10 and 11 and the operation 12. Nothing else may
  // be pushed in between, or the copies would write into the wrong item.
  u32 operation = static_cast<u32>(m_items.size()) + copies;
  std::vector<ExprPtr> operands;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const PseudoOperand& in = inputs[k];
    if (in.isVariable) {
      EmitInstruction(Op(Opcode::OpCopyVar),
                      {MakeVariableAddress(in.name, in.pos),
                       MakeItemRef(operation, static_cast<u32>(4 + 4 * k), in.pos)},
                      pos);
      // A placeholder: the copy emitted just above overwrites this word before the operation runs.
      // Input k lies at byte 4 + 4 * k, so the second input is written to byte 8.
      operands.push_back(MakeNumber(0, in.pos));
    } else {
      operands.push_back(in.expr);
    }
  }
  operands.push_back(destination);
  EmitInstruction(opcode, std::move(operands), pos);
}

// Expands "x op ..." into machine instructions. The cursor still stands on the target name, so the
// first Next skips the name and the second takes the operator. A right side without variables may
// be a full expression; with variables it is limited to a single operation.
void AssemblerState::ParseAssignment(Cursor& c, const Token& target) {
  c.Next();
  const Token& op = c.Next();
  SourcePos pos = At(target);
  if (!FindVariable(target.text)) {
    Error(pos, "'" + target.text +
                   "' is not a declared variable; declare it with .var before "
                   "assigning to it");
    return;
  }
  ExprPtr destination = MakeVariableAddress(target.text, pos);
  if (op.Is("++") || op.Is("--")) {
    if (ExpectEnd(c))
      EmitInstruction(Op(op.Is("++") ? Opcode::OpIncVar : Opcode::OpDecVar), {destination}, pos);
    return;
  }
  if (op.Is("=")) {
    // With no variable on the right, the whole expression is left to the assembler and one
    // OpSetVar stores the result: x = 2 * 3 + 1 costs one instruction that stores 7.
    if (!RestMentionsVariable(c)) {
      ExprPtr e = ParseExpr(c);
      if (e && ExpectEnd(c)) EmitInstruction(Op(Opcode::OpSetVar), {e, destination}, pos);
      return;
    }
    const Token& first = c.Peek();
    // Applies only when the sign stands directly before a variable. Something like -5 + y goes on
    // to the general case, where ParsePseudoOperand reads -5 as a constant operand.
    if ((first.Is("-") || first.Is("~") || first.Is("!")) && IsVariableToken(c, 1)) {
      c.Next();
      auto source = ParsePseudoOperand(c);
      if (!source || !ExpectEnd(c)) return;
      // There is no negation among the operations used here, so -y is computed as 0 - y, with the
      // constant as first input and the variable as second.
      if (first.Is("-")) {
        PseudoOperand zero;
        zero.expr = MakeNumber(0, pos);
        EmitOperation(Op(Opcode::OpSub), {zero, *source}, destination, pos);
      } else {
        EmitOperation(Op(first.Is("~") ? Opcode::OpNot : Opcode::OpLogicalNot), {*source},
                      destination, pos);
      }
      return;
    }
    auto a = ParsePseudoOperand(c);
    if (!a) return;
    // A plain copy needs no operand word to be patched: OpCopyVar writes straight into the
    // destination variable, so x = y is a single instruction.
    if (c.AtEnd()) {
      if (a->isVariable)
        EmitInstruction(Op(Opcode::OpCopyVar), {MakeVariableAddress(a->name, a->pos), destination},
                        pos);
      else
        EmitInstruction(Op(Opcode::OpSetVar), {a->expr, destination}, pos);
      return;
    }
    // Exactly one operator is accepted. Comparisons are allowed too, so x = a < b stores the
    // outcome of the comparison. In x = a + b + c the second "+" is reported by ExpectEnd, and the
    // sum has to be split over two lines.
    auto opcode = BinaryOpcode(c.Peek());
    if (!opcode) {
      Error(At(c.Peek()),
            "expected an operator (+ - * / % mod & | ^ << >> < <= > >= == !=), "
            "found " +
                Describe(c.Peek()));
      return;
    }
    c.Next();
    auto b = ParsePseudoOperand(c);
    if (!b || !ExpectEnd(c)) return;
    EmitOperation(*opcode, {*a, *b}, destination, pos);
    return;
  }
  // Compound assignment: x op= b is x = x op b.
  Token plain = op;
  // Dropping the final "=" leaves the plain operator: "<<=" becomes "<<" and "-=" becomes "-". The
  // copy keeps its Punct kind, which BinaryOpcode requires.
  plain.text = op.text.substr(0, op.text.size() - 1);
  auto opcode = BinaryOpcode(plain);
  if (!opcode) {
    Error(At(op), "unknown assignment operator " + op.text);
    return;
  }
  // The target serves as the first input and as the destination. Its old value is copied into the
  // operation's operand word first, so writing the result back does not disturb the input. x += 3
  // becomes two instructions: the copy of x and the addition.
  PseudoOperand self;
  self.isVariable = true;
  self.name = target.text;
  self.pos = pos;
  std::optional<PseudoOperand> b;
  // A right side without variables may be a full expression, so x += 2 * 3 adds 6. Otherwise one
  // operand is read, and anything after it is an error.
  if (!RestMentionsVariable(c)) {
    PseudoOperand constant;
    constant.pos = At(c.Peek());
    constant.expr = ParseExpr(c);
    if (constant.expr) b = constant;
  } else {
    b = ParsePseudoOperand(c);
  }
  if (!b || !ExpectEnd(c)) return;
  EmitOperation(*opcode, {self, *b}, destination, pos);
}

// Handles "if x goto L", "if !x goto L" and "if a < b goto L". All three end in OpJumpIfZero, so
// the work lies in producing a value that is 0 exactly when the jump should happen.
void AssemblerState::ParseIf(Cursor& c, SourcePos pos) {
  c.Next();
  bool negate = c.Accept("!");
  auto a = ParsePseudoOperand(c);
  if (!a) return;
  auto jz = [&](ExprPtr target) {
    // The tested word starts as 0 and is filled at run time by the instruction emitted just
    // before. That instruction must have been given this jump's item index, so nothing may be
    // pushed between the two.
    EmitInstruction(Op(Opcode::OpJumpIfZero), {MakeNumber(0, pos), target}, pos);
  };
  if (c.Peek().IsWord("goto")) {
    c.Next();
    ExprPtr target = ParseExpr(c);
    if (!target || !ExpectEnd(c)) return;
    // The index that the first item emitted below will receive; the references to later items are
    // counted from it.
    u32 next = static_cast<u32>(m_items.size());
    if (negate) {
      // Jump when a is 0: that is OpJumpIfZero itself.
      if (a->isVariable) {
        EmitInstruction(Op(Opcode::OpCopyVar),
                        {MakeVariableAddress(a->name, a->pos), MakeItemRef(next + 1, 4, pos)}, pos);
        jz(target);
      } else {
        // A constant needs no copy: it is placed directly in the tested operand word.
        EmitInstruction(Op(Opcode::OpJumpIfZero), {a->expr, target}, pos);
      }
      return;
    }
    // Jump when a is not 0: OpLogicalNot turns it into the 0 that OpJumpIfZero jumps on.
    u32 lnot = a->isVariable ? next + 1 : next;
    if (a->isVariable)
      EmitInstruction(Op(Opcode::OpCopyVar),
                      {MakeVariableAddress(a->name, a->pos), MakeItemRef(lnot, 4, pos)}, pos);
    EmitInstruction(Op(Opcode::OpLogicalNot),
                    {a->isVariable ? MakeNumber(0, pos) : a->expr, MakeItemRef(lnot + 1, 4, pos)},
                    pos);
    jz(target);
    return;
  }
  // "!" is accepted only in the form that goes straight to goto. Before a comparison, the opposite
  // operator has to be written instead.
  if (negate) {
    Error(At(c.Peek()), "write 'if !x goto L' or 'if x < y goto L'");
    return;
  }
  auto opcode = NegatedComparison(c.Peek());
  if (!opcode) {
    Error(At(c.Peek()),
          "expected a comparison (< <= > >= == !=) or goto, found " + Describe(c.Peek()));
    return;
  }
  c.Next();
  auto b = ParsePseudoOperand(c);
  if (!b) return;
  if (!c.Peek().IsWord("goto")) {
    Error(At(c.Peek()), "expected goto, found " + Describe(c.Peek()));
    return;
  }
  c.Next();
  ExprPtr target = ParseExpr(c);
  if (!target || !ExpectEnd(c)) return;
  // Repeats the count that EmitOperation makes, because the comparison must write its result into
  // the jump that follows it. With 10 items and two variables, the copies are 10 and 11, the
  // comparison 12 and the jump 10 + 2 + 1 = 13. If EmitOperation ever emits a different number of
  // items, this sum has to change with it.
  u32 copies = (a->isVariable ? 1 : 0) + (b->isVariable ? 1 : 0);
  u32 jump = static_cast<u32>(m_items.size()) + copies + 1;
  EmitOperation(*opcode, {*a, *b}, MakeItemRef(jump, 4, pos), pos);
  jz(target);
}

// Gives the address of one shared word for results that nobody asked for. It is created at the
// first need, after an Align item that puts it on a 4-byte boundary, and goes into the data
// section whichever section is current. Since calls overwrite each other's result there, its
// content must not be relied on.
u32 AssemblerState::ScratchItem(SourcePos pos) {
  if (m_scratch) return *m_scratch;
  Item align;
  align.kind = ItemKind::Align;
  align.section = Section::Data;
  align.align = 4;
  align.pos = pos;
  PushItem(std::move(align));
  Item cell;
  cell.kind = ItemKind::Data;
  cell.section = Section::Data;
  cell.bytes.assign(4, 0);
  cell.pos = pos;
  m_scratch = PushItem(std::move(cell));
  return *m_scratch;
}

// Expands "sys NAME arguments -> result" into a block of argument words in the data section,
// copies for the variables, and the call itself. The whole line is parsed and the argument count
// checked before the first item is pushed, so a faulty line leaves nothing behind.
void AssemblerState::ParseSys(Cursor& c, SourcePos pos) {
  c.Next();
  const Token& name = c.Next();
  if (name.kind != TokenKind::Identifier) {
    Error(At(name), "sys needs a system function name, found " + Describe(name));
    return;
  }
  int function = FindSystemFunction(name.text.c_str());
  if (function < 0) {
    Error(At(name), "'" + name.text + "' is not a system function");
    return;
  }
  // A Variable is copied into the argument block at run time, a Text becomes a data item whose
  // address goes into the block, and a Value is an expression the assembler resolves.
  struct Argument {
    enum class Kind : u8 { Variable, Text, Value } kind = Kind::Value;
    std::string variable;
    std::vector<u8> text;
    ExprPtr expr;
    SourcePos pos;
  };
  std::vector<Argument> args;
  if (!c.AtEnd() && !c.Peek().Is("->")) {
    do {
      Argument arg;
      arg.pos = At(c.Peek());
      const Token& t = c.Peek();
      if (t.kind == TokenKind::String) {
        c.Next();
        std::vector<TextPiece> pieces;
        if (!DecodeString(t, ReferenceMode::None, pieces)) return;
        arg.kind = Argument::Kind::Text;
        for (const TextPiece& p : pieces)
          arg.text.insert(arg.text.end(), p.bytes.begin(), p.bytes.end());
        // The terminator is added for an empty string too, so its item still has one byte to point
        // at.
        arg.text.push_back(0);
      } else if (IsVariableToken(c) &&
                 (c.Peek(1).Is(",") || c.Peek(1).Is("->") || c.Peek(1).kind == TokenKind::End)) {
        // The name stands alone up to the next separator, so its value is passed. As part of a
        // longer expression it would go to ParseExpr instead.
        c.Next();
        arg.kind = Argument::Kind::Variable;
        arg.variable = t.text;
      } else {
        arg.expr = ParseExpr(c);
        if (!arg.expr) return;
      }
      args.push_back(std::move(arg));
    } while (c.Accept(","));
  }
  ExprPtr result;
  if (c.Accept("->")) {
    // A bare variable after the arrow stands for its address, so "-> x" and "-> @x" name the same
    // destination. Anything else is taken as an expression that gives the address itself.
    if (IsVariableToken(c) && c.Peek(1).kind == TokenKind::End) {
      const Token& v = c.Next();
      result = MakeVariableAddress(v.text, At(v));
    } else {
      result = ParseExpr(c);
      if (!result) return;
    }
  }
  if (!ExpectEnd(c)) return;
  // The arguments written must match the fixed count exactly, or reach at least that count when
  // the function is variadic.
  ArgumentLayout layout = ArgumentLayoutOf(kSystemFunctionInfo[function].block);
  if ((!layout.variadic && args.size() != layout.fixed) ||
      (layout.variadic && args.size() < layout.fixed)) {
    Error(At(name), name.text + " takes " + (layout.variadic ? "at least " : "") +
                        std::to_string(layout.fixed) +
                        (layout.fixed == 1 ? " argument" : " arguments") + ", not " +
                        std::to_string(args.size()));
    return;
  }

  ExprPtr block = MakeNumber(0, pos);  // functions without arguments get no block
  u32 blockItem = 0;
  // The block holds one word per argument, so three arguments make 12 bytes, with argument k at
  // byte 4 * k. The Align item pushed first brings the block to a 4-byte boundary.
  if (!args.empty()) {
    Item align;
    align.kind = ItemKind::Align;
    align.section = Section::Data;
    align.align = 4;
    align.pos = pos;
    PushItem(std::move(align));
    Item words;
    words.kind = ItemKind::Data;
    words.section = Section::Data;
    words.pos = pos;
    words.bytes.assign(4 * args.size(), 0);
    blockItem = PushItem(std::move(words));
    std::vector<Slot> slots;
    for (size_t k = 0; k < args.size(); ++k) {
      Argument& arg = args[k];
      if (arg.kind == Argument::Kind::Text) {
        Item text;
        text.kind = ItemKind::Data;
        text.section = Section::Data;
        text.pos = arg.pos;
        text.bytes = std::move(arg.text);
        u32 textItem = PushItem(std::move(text));
        slots.push_back(Slot{static_cast<u32>(4 * k), 4, MakeItemRef(textItem, 0, arg.pos)});
      } else if (arg.kind == Argument::Kind::Value) {
        slots.push_back(Slot{static_cast<u32>(4 * k), 4, arg.expr});
      }
    }
    // The slots are attached last because the index of a text item is known only after it has been
    // pushed. The block is reached through its index, since pushing the texts may have moved the
    // storage of m_items.
    m_items[blockItem].slots = std::move(slots);
    block = MakeItemRef(blockItem, 0, pos);
  }
  // Variable arguments received no slot above, so their words are 0 until these copies run. They
  // must come before the call, which reads the block.
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k].kind != Argument::Kind::Variable) continue;
    EmitInstruction(Op(Opcode::OpCopyVar),
                    {MakeVariableAddress(args[k].variable, args[k].pos),
                     MakeItemRef(blockItem, static_cast<u32>(4 * k), args[k].pos)},
                    pos);
  }
  // The call has a result operand in any case, so without "->" the result is sent to the shared
  // scratch word.
  if (!result) result = MakeItemRef(ScratchItem(pos), 0, pos);
  // The same tree that "fn:NUMBER" would give when parsed, so the function operand is resolved
  // like a written one.
  auto functionExpr = std::make_shared<Expr>();
  functionExpr->op = ExprOp::Prefixed;
  functionExpr->name = "fn";
  functionExpr->a = MakeNumber(function, At(name));
  functionExpr->pos = At(name);
  EmitInstruction(Op(Opcode::OpCallSystem), {functionExpr, block, result}, pos);
}

// ---------------------------------------------------------------------------------------------
// Text

bool AssemblerState::DecodeString(const Token& literal, ReferenceMode mode,
                                  std::vector<TextPiece>& pieces) {
  TextError error;
  if (DecodeLiteral(literal.text, mode, m_codec, pieces, error)) return true;
  SourcePos pos = At(literal);
  // error.offset counts from the first character after the opening quote. With bodyColumn 10 and
  // offset 3 the message points at column 13.
  pos.column = literal.bodyColumn + m_columnBase + error.offset;
  Error(pos, error.what);
  return false;
}

// Appends a text to the item and replaces each {reference} by six bytes: '%', a flag byte and a
// 4-byte address. hasReferences may be null; it is set to true when a reference is found and left
// alone otherwise, so the caller must start it at false. On failure the item may be partly filled,
// and the callers discard it.
bool AssemblerState::EncodeReferenceText(const Token& literal, Item& item, bool* hasReferences) {
  std::vector<TextPiece> pieces;
  if (!DecodeString(literal, ReferenceMode::References, pieces)) return false;
  for (const TextPiece& piece : pieces) {
    if (!piece.isReference) {
      item.bytes.insert(item.bytes.end(), piece.bytes.begin(), piece.bytes.end());
      continue;
    }
    if (hasReferences) *hasReferences = true;
    std::vector<Token> tokens;
    LexError lexError;
    u32 savedBase = m_columnBase;
    // Columns inside the reference start at 1, hence the subtraction. With bodyColumn 10 and a
    // reference that begins 4 characters into the text, the base is 13 and its first character is
    // reported at column 14.
    m_columnBase = literal.bodyColumn + savedBase + piece.referenceOffset - 1;
    // Puts the column base back at the end of each pass and on each error return, so the next
    // piece and the rest of the line are measured from the proper origin.
    struct Restore {
      u32& base;
      u32 saved;
      ~Restore() { base = saved; }
    } restore{m_columnBase, savedBase};
    if (!LexLine(piece.reference, tokens, lexError)) {
      Error(SourcePos{m_line.file, m_line.line, m_columnBase + lexError.column}, lexError.what);
      return false;
    }
    Cursor rc{tokens};
    u32 flag = 0;
    ExprPtr address;
    if (rc.AtEnd()) {
      Error(At(rc.Peek()), "an empty {} reference; write \\{ for a brace");
      return false;
    }
    // An explicit flag is written as a number and a colon, as in {1:@name}. After the flag, the
    // address may be any expression.
    if (rc.Peek().kind == TokenKind::Number && rc.Peek(1).Is(":")) {
      flag = static_cast<u32>(rc.Next().number);
      rc.Next();
      if (flag > 255) {
        Error(At(rc.Peek()), "the reference flag is a byte");
        return false;
      }
      address = ParseExpr(rc);
    } else if (IsVariableToken(rc) && rc.Peek(1).kind == TokenKind::End) {
      const Token& name = rc.Next();
      // The result needs no null check, because IsVariableToken has just found the same name.
      const VariableDecl* v = FindVariable(name.text);
      if (v->kind != static_cast<u8>(VariableKind::String)) {
        Error(At(name), "'" + name.text + "' is not a string variable; write {1:@" + name.text +
                            "} to reference it anyway");
        return false;
      }
      flag = 1;  // the word holds the address of the variable's string slot
      address = MakeVariableAddress(name.text, At(name));
    } else {
      address = ParseExpr(rc);  // flag 0: the address of the text itself
    }
    if (!address || !ExpectEnd(rc)) return false;
    item.bytes.push_back('%');
    item.bytes.push_back(static_cast<u8>(flag));
    // The slot offset is taken after '%' and the flag have been added. For "ab" at the start of an
    // empty item followed by a reference, the slot lies at 4 and the item grows to 8 bytes.
    item.slots.push_back(Slot{static_cast<u32>(item.bytes.size()), 4, address});
    item.bytes.insert(item.bytes.end(), 4, 0);
  }
  return true;
}

// Writes a byte key, a 16-bit key, the text with its references, and a terminator. The item is
// pushed only once the whole line has proved correct.
void AssemblerState::ParseMessage(Cursor& c, const DirectiveUse& use) {
  const SourcePos pos = use.pos;
  auto keyByte = ParseConstant(c);
  if (!keyByte) return;
  if (*keyByte < 0 || *keyByte > 255) {
    Error(pos, ".message: the first key is a byte (0..255)");
    return;
  }
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".message takes BYTEKEY, WORDKEY, \"text\"");
    return;
  }
  auto keyWord = ParseConstant(c);
  if (!keyWord) return;
  if (*keyWord < 0 || *keyWord > 0xFFFF) {
    Error(pos, ".message: the second key is a 16-bit number (0..65535)");
    return;
  }
  Item item;
  item.kind = ItemKind::Data;
  item.section = m_section;
  item.pos = pos;
  // The 16-bit key is stored low byte first, so keys 5 and 0x1234 give the bytes 05 34 12.
  item.bytes = {static_cast<u8>(*keyByte), static_cast<u8>(*keyWord & 0xFF),
                static_cast<u8>(*keyWord >> 8)};
  // Several strings are joined into one text with a single terminator at the end, which allows a
  // long message to be written in parts. The flag is needed because the loop does not run at all
  // when no comma follows the keys.
  bool any = false;
  while (c.Accept(",")) {
    const Token& t = c.Next();
    if (t.kind != TokenKind::String) {
      Error(At(t), ".message: expected the text as a string, found " + Describe(t));
      return;
    }
    if (!EncodeReferenceText(t, item, nullptr)) return;
    any = true;
  }
  if (!any) {
    Error(At(c.Peek()), ".message takes BYTEKEY, WORDKEY, \"text\"");
    return;
  }
  if (!ExpectEnd(c)) return;
  item.bytes.push_back(0);
  PushItem(std::move(item));
}

// The data is a count byte followed by the entries, and each entry is a size byte, a flag byte,
// the text and a terminator. Count, size and flag are reserved as 0 and filled in when known.
void AssemblerState::ParseChoices(Cursor& c, const DirectiveUse& use) {
  const SourcePos pos = use.pos;
  Item item;
  item.kind = ItemKind::Data;
  item.section = m_section;
  item.pos = pos;
  item.bytes.push_back(0);
  u32 count = 0;
  do {
    const Token& t = c.Next();
    if (t.kind != TokenKind::String) {
      Error(At(t), ".choices takes the texts as strings, found " + Describe(t));
      return;
    }
    size_t start = item.bytes.size();
    item.bytes.push_back(0);  // size, set below
    item.bytes.push_back(0);  // flag, set below
    bool references = false;
    if (!EncodeReferenceText(t, item, &references)) return;
    item.bytes.push_back(0);
    // The size covers the entire entry including the size byte itself: "Yes" gives 1 + 1 + 3 + 1 =
    // 6. As it has to fit in one byte, 255 - 3 = 252 bytes remain for the text, and a reference
    // uses up six of them.
    size_t size = item.bytes.size() - start;
    if (size > 255) {
      Error(At(t), "a choice entry holds at most 252 bytes of text; this one has " +
                       std::to_string(size - 3));
      return;
    }
    item.bytes[start] = static_cast<u8>(size);
    item.bytes[start + 1] = references ? 1 : 0;
    ++count;
  } while (c.Accept(","));
  if (!ExpectEnd(c)) return;
  // The count is kept in a u32 during the loop, so a long list is detected here instead of
  // wrapping around in its single byte.
  if (count > 255) {
    Error(pos, ".choices holds at most 255 texts");
    return;
  }
  item.bytes[0] = static_cast<u8>(count);
  PushItem(std::move(item));
}

// ---------------------------------------------------------------------------------------------
// Directives

bool AssemblerState::ParseByteList(Cursor& c, std::vector<u8>& out, bool allowEmpty) {
  // Bytes are appended to what out already holds, so a directive that passes a member can be
  // repeated to build up a longer list. An empty list is an error unless allowEmpty is set, in
  // which case out stays as it was.
  if (c.AtEnd()) {
    if (!allowEmpty) Error(At(c.Peek()), "expected bytes: numbers or x\"...\"");
    return allowEmpty;
  }
  do {
    const Token& t = c.Peek();
    if (t.kind == TokenKind::HexBlob) {
      c.Next();
      auto bytes = HexBytes(t.text);
      out.insert(out.end(), bytes.begin(), bytes.end());
      // In a do-while loop, continue goes to the condition, so the comma after a byte string is
      // still consumed there.
      continue;
    }
    auto v = ParseConstant(c);
    if (!v) return false;
    // Both signed and unsigned notations are accepted: -1 and 255 are stored as the same byte
    // 0xFF.
    if (*v < -128 || *v > 255) {
      Error(At(t), "the value " + std::to_string(*v) + " does not fit in a byte");
      return false;
    }
    out.push_back(static_cast<u8>(*v));
  } while (c.Accept(","));
  return ExpectEnd(c);
}

void AssemblerState::ParseDataBytes(Cursor& c, const DirectiveUse& use) {
  const SourcePos pos = use.pos;
  Item item;
  item.kind = ItemKind::Data;
  item.section = m_section;
  item.pos = pos;
  do {
    const Token& t = c.Peek();
    if (t.kind == TokenKind::HexBlob) {
      c.Next();
      auto bytes = HexBytes(t.text);
      item.bytes.insert(item.bytes.end(), bytes.begin(), bytes.end());
      continue;
    }
    ExprPtr e = ParseExpr(c);
    if (!e) return;
    // Unlike ParseByteList, this keeps each value as an expression in a one-byte slot, so it need
    // not be constant at this point. The 0 pushed next reserves its place.
    item.slots.push_back(Slot{static_cast<u32>(item.bytes.size()), 1, e});
    item.bytes.push_back(0);
  } while (c.Accept(","));
  if (ExpectEnd(c)) PushItem(std::move(item));
}

// Reads the initial values shared by .var and .datainit. A string gets a terminator, a byte string
// is taken exactly as written, and any other value is an expression that occupies one 4-byte word.
// It also checks the end of the line, so callers must not expect further operands.
bool AssemblerState::ParseInitItems(Cursor& c, std::vector<InitItem>& items) {
  do {
    const Token& t = c.Peek();
    InitItem item;
    item.pos = At(t);
    if (t.kind == TokenKind::String) {
      c.Next();
      std::vector<TextPiece> pieces;
      if (!DecodeString(t, ReferenceMode::None, pieces)) return false;
      for (const TextPiece& p : pieces)
        item.bytes.insert(item.bytes.end(), p.bytes.begin(), p.bytes.end());
      item.bytes.push_back(0);
    } else if (t.kind == TokenKind::HexBlob) {
      c.Next();
      item.bytes = HexBytes(t.text);
    } else {
      item.isWord = true;
      item.expr = ParseExpr(c);
      if (!item.expr) return false;
    }
    items.push_back(std::move(item));
  } while (c.Accept(","));
  return ExpectEnd(c);
}

// Reads ".var NAME KIND CLASS [SIZE] [at OFFSET] [= values]". Size and offset are optional and are
// told apart by the next token.
void AssemblerState::ParseVariable(Cursor& c, const DirectiveUse& use) {
  const SourcePos pos = use.pos;
  const Token& name = c.Next();
  if (name.kind != TokenKind::Identifier) {
    Error(At(name), ".var needs a name, found " + Describe(name));
    return;
  }
  VariableDecl v;
  v.name = name.text;
  v.pos = At(name);
  // A word is stored as its position in the list, so the order of the names is significant:
  // "value" is 0, "string" 1 and "transient" 2. A number is accepted for values that have no name.
  auto readEnum = [&](std::initializer_list<const char*> names,
                      const char* what) -> std::optional<u8> {
    const Token& t = c.Next();
    if (t.kind == TokenKind::Number && t.number <= 255) return static_cast<u8>(t.number);
    if (t.kind == TokenKind::Identifier) {
      u8 i = 0;
      for (const char* n : names) {
        if (t.text == n) return i;
        ++i;
      }
    }
    std::string list;
    for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + n;
    Error(At(t), std::string(".var: expected the ") + what + " (" + list + " or a number), found " +
                     Describe(t));
    return std::nullopt;
  };
  auto kind = readEnum({"value", "string", "transient"}, "kind");
  if (!kind) return;
  auto cls = readEnum({"temporary", "game", "system"}, "class");
  if (!cls) return;
  v.kind = *kind;
  v.cls = *cls;
  std::optional<s64> size;
  std::optional<s64> at;
  // No size is present when the line ends here or goes on with "at" or "=". These have to be
  // excluded before parsing, since "at" would otherwise be read as a symbol in the size
  // expression.
  if (!c.AtEnd() && !c.Peek().IsWord("at") && !c.Peek().Is("=")) {
    size = ParseConstant(c);
    if (!size) return;
    if (*size < 0 || *size > 0x0FFFFFFF) {
      Error(pos, ".var: the size must lie in 0..0x0FFFFFFF");
      return;
    }
  }
  if (c.Peek().IsWord("at")) {
    c.Next();
    at = ParseConstant(c);
    if (!at) return;
    if (*at < 0 || *at > 0x0FFFFFFF) {
      Error(pos, ".var: the offset must lie in 0..0x0FFFFFFF");
      return;
    }
  }
  if (c.Accept("=")) {
    if (!ParseInitItems(c, v.init)) return;
  } else if (!ExpectEnd(c)) {
    return;
  }
  u32 initBytes = 0;
  for (const InitItem& item : v.init)
    initBytes += item.isWord ? 4 : static_cast<u32>(item.bytes.size());
  // A written size is taken as it is. Without one, a string takes the length of its initial text
  // with the terminator, 4 bytes for "abc", and other kinds take their initial values but at least
  // one word. Three initial words therefore give 12 bytes, and no value at all gives 4.
  bool isString = v.kind == static_cast<u8>(VariableKind::String);
  if (size) {
    v.size = static_cast<u32>(*size);
  } else if (isString) {
    if (v.init.empty()) {
      Error(v.pos, ".var: a string variable needs a size or an initial text");
      return;
    }
    v.size = initBytes;
  } else {
    v.size = std::max<u32>(4, initBytes);
  }
  // Variables follow each other on word boundaries unless placed with "at".
  v.offset = at ? static_cast<u32>(*at) : (m_variableCursor + 3) & ~3u;
  // After 5 bytes at offset 0 the cursor is 5, and the next variable is rounded up to offset 8. A
  // variable placed with "at" moves the cursor as well, so the ones after it follow on from there.
  m_variableCursor = v.offset + v.size;
  u32 index = static_cast<u32>(m_variables.size());
  // The symbol stores the position the variable will have in m_variables, so nothing may be added
  // to that list before the push_back below. If the name cannot be defined, the variable is not
  // added and the index remains free for the next one.
  if (!Define(v.name, SymbolKind::Variable, index, v.pos)) return;
  for (const InitItem& item : v.init) {
    // An initial word built from a variable's address is noted here for the relocation list. The
    // entry refers to the variable by index, because the declaration itself is moved into
    // m_variables afterwards.
    if (item.isWord && ContainsAddressOf(*item.expr)) {
      PendingRelocation pending;
      pending.fromVariable = true;
      pending.variable = index;
      pending.pos = item.pos;
      m_relocations.push_back(std::move(pending));
    }
  }
  m_variables.push_back(std::move(v));
}

void AssemblerState::ParseModuleName(Cursor& c, const DirectiveUse& use) {
  const SourcePos pos = use.pos;
  const Token& t = c.Next();
  ModuleNameEntry entry;
  if (t.kind == TokenKind::Identifier || t.kind == TokenKind::String) {
    std::string text = t.text;
    if (t.kind == TokenKind::String) {
      std::vector<TextPiece> pieces;
      if (!DecodeString(t, ReferenceMode::None, pieces)) return;
      text.clear();
      for (const TextPiece& p : pieces) text.append(p.bytes.begin(), p.bytes.end());
    } else {
      // An identifier still has the encoding of the source file and must be converted, while a
      // string has already been through DecodeString.
      auto encoded = m_codec.ToCp932(text);
      if (!encoded) {
        Error(At(t), "the module name has no Shift-JIS form");
        return;
      }
      text = *encoded;
    }
    // The loader compares names upper-cased, and the table stores them with their terminator.
    entry.stored = UpperSjis(text);
    entry.stored.push_back('\0');
  } else if (t.kind == TokenKind::HexBlob) {
    // A byte string is stored exactly as given: it is not upper-cased and receives no terminator,
    // so it has to contain one if one is wanted.
    auto bytes = HexBytes(t.text);
    entry.stored.assign(bytes.begin(), bytes.end());
  } else {
    Error(At(t), ".module needs a module name, found " + Describe(t));
    return;
  }
  // The limit includes the terminator, so a name written as text can have at most 254 bytes.
  if (entry.stored.size() > 255) {
    Error(At(t), "a module name entry holds at most 255 bytes");
    return;
  }
  c.Accept(",");
  if (!c.AtEnd()) {
    auto bit = ParseConstant(c);
    if (!bit) return;
    if (*bit < 0 || *bit > 0xFFFFFFFFLL) {
      Error(pos, ".module: the first read-text bit must lie in 0..0xFFFFFFFF");
      return;
    }
    entry.firstReadBit = static_cast<u32>(*bit);
  }
  if (!ExpectEnd(c)) return;
  if (m_kind != FileKind::Main)
    return;  // a shared include may list modules; only the main file keeps them
  if (m_names.size() >= 0xFFFF) {
    Error(pos, "the module name table holds at most 65535 entries");
    return;
  }
  m_names.push_back(std::move(entry));
}

// Looks a directive up by its name without the dot and returns null if there is none. An entry
// that declares a file kind can stand at the start of a file; "module" has both a kind and a
// handler, and ParseDirective chooses between them by whether a name follows.
const AssemblerState::Directive* AssemblerState::FindDirective(std::string_view name) {
  // Every directive of the language, grouped by what it is for.
  static const Directive kDirectives[] = {
      // What the file is; .module with a name instead adds to the module name table.
      {"main", FileKind::Main, nullptr},
      {"library", FileKind::Library, nullptr},
      {"module", FileKind::Module, &AssemblerState::ParseModuleName},
      // Source files and symbols.
      {"include", FileKind::Unset, &AssemblerState::DirectiveInclude},
      {"equ", FileKind::Unset, &AssemblerState::DirectiveEqu},
      {"libsym", FileKind::Unset, &AssemblerState::DirectiveLibsym},
      // Sections and the data placed in them.
      {"text", FileKind::Unset, &AssemblerState::DirectiveText},
      {"data", FileKind::Unset, &AssemblerState::DirectiveData},
      {"word", FileKind::Unset, &AssemblerState::DirectiveWord},
      {"byte", FileKind::Unset, &AssemblerState::ParseDataBytes},
      {"bytes", FileKind::Unset, &AssemblerState::ParseDataBytes},
      {"string", FileKind::Unset, &AssemblerState::DirectiveString},
      {"ascii", FileKind::Unset, &AssemblerState::DirectiveAscii},
      {"message", FileKind::Unset, &AssemblerState::ParseMessage},
      {"choices", FileKind::Unset, &AssemblerState::ParseChoices},
      {"space", FileKind::Unset, &AssemblerState::DirectiveSpace},
      {"align", FileKind::Unset, &AssemblerState::DirectiveAlign},
      // The main module's variables, data block and header.
      {"var", FileKind::Unset, &AssemblerState::ParseVariable},
      {"datasize", FileKind::Unset, &AssemblerState::DirectiveDatasize},
      {"datainit", FileKind::Unset, &AssemblerState::DirectiveDatainit},
      {"reloc", FileKind::Unset, &AssemblerState::DirectiveReloc},
      {"readbits", FileKind::Unset, &AssemblerState::DirectiveReadbits},
      {"header", FileKind::Unset, &AssemblerState::DirectiveHeader},
      {"debug", FileKind::Unset, &AssemblerState::DirectiveDebug},
      // Exact control of the module body, for files the assembler would lay out differently.
      {"fixups", FileKind::Unset, &AssemblerState::DirectiveFixups},
      {"fixup", FileKind::Unset, &AssemblerState::DirectiveFixup},
      {"instrbytes", FileKind::Unset, &AssemblerState::DirectiveInstrbytes},
      {"patch", FileKind::Unset, &AssemblerState::DirectivePatch},
      {"fixuppad", FileKind::Unset, &AssemblerState::DirectiveFixuppad},
      {"trailing", FileKind::Unset, &AssemblerState::DirectiveTrailing},
      {"rawbody", FileKind::Unset, &AssemblerState::DirectiveRawbody},
  };
  for (const Directive& directive : kDirectives)
    if (name == directive.name) return &directive;
  return nullptr;
}

void AssemblerState::ParseDirective(Cursor& c, const Token& directive, int depth) {
  const DirectiveUse use{directive.text, At(directive), depth};
  const Directive* entry = FindDirective(use.name);
  // "main" and "library" have no handler and are declarations in every case. "module" is one only
  // when nothing follows it; with a name it goes on to ParseModuleName below.
  if (entry && entry->declares != FileKind::Unset && (!entry->handler || c.AtEnd())) {
    if (m_kind != FileKind::Unset) {
      Error(use.pos, "the file already said what it is; ." + use.name + " can appear once, first");
      return;
    }
    // Items and variables are checked so that the kind is settled before any content that depends
    // on it.
    if (!m_items.empty() || !m_variables.empty()) {
      Error(use.pos, "." + use.name + " must come before everything else");
      return;
    }
    m_kind = entry->declares;
    return;
  }
  if (m_kind == FileKind::Unset && entry && entry->declares != FileKind::Unset) {
    Error(use.pos,
          ".module NAME adds an entry to the module name table of a main file; start a "
          "module file with .module alone");
    // Counts as the one report about the absent file kind, so RequireKind stays quiet for the
    // lines that follow.
    m_kindError = true;
    return;
  }
  // From here on the handler cannot be null: an entry without one declares a file kind, and that
  // case has returned above.
  if (!RequireKind(use.pos)) return;
  if (!entry) {
    Error(use.pos, "unknown directive ." + use.name);
    return;
  }
  (this->*entry->handler)(c, use);
}

void AssemblerState::DirectiveInclude(Cursor& c, const DirectiveUse& use) {
  const Token& t = c.Next();
  if (t.kind != TokenKind::String) {
    Error(At(t), ".include needs a file name in quotes");
    return;
  }
  if (!ExpectEnd(c)) return;
  std::string fileName;
  // The lexer leaves escapes as written, so the backslash is dropped here and the character after
  // it is taken literally. A backslash in the name thus has to be written twice.
  for (size_t i = 0; i < t.text.size(); ++i) {
    if (t.text[i] == '\\' && i + 1 < t.text.size()) ++i;
    fileName += t.text[i];
  }
  // The lines of the included file pass through ProcessLine, which overwrites m_line. Without
  // restoring it, later errors on this line would be reported in the included file.
  SourcePos saved = m_line;
  ProcessInclude(fileName, use.pos, use.depth);
  m_line = saved;
  m_columnBase = 0;
}

void AssemblerState::DirectiveEqu(Cursor& c, const DirectiveUse&) {
  const Token& name = c.Next();
  if (name.kind != TokenKind::Identifier) {
    Error(At(name), ".equ needs a name, found " + Describe(name));
    return;
  }
  // The separator is optional: ".equ N = 5", ".equ N, 5" and ".equ N 5" mean the same.
  if (!c.Accept("=")) c.Accept(",");
  auto v = ParseConstant(c);
  if (!v || !ExpectEnd(c)) return;
  Define(name.text, SymbolKind::Constant, *v, At(name));
}

void AssemblerState::DirectiveLibsym(Cursor& c, const DirectiveUse& use) {
  const Token& name = c.Next();
  if (name.kind != TokenKind::Identifier) {
    Error(At(name), ".libsym needs a name, found " + Describe(name));
    return;
  }
  c.Accept(",");
  auto v = ParseConstant(c);
  if (!v || !ExpectEnd(c)) return;
  if (*v < 0 || *v > 0xFFFFFFFFLL) {
    Error(use.pos, ".libsym: the offset must lie in 0..0xFFFFFFFF");
    return;
  }
  Define(name.text, SymbolKind::LibrarySymbol, *v, At(name));
}

// Affects the items created from now on; each existing item keeps the section it was given. With
// stray tokens on the line, the section stays unchanged.
void AssemblerState::DirectiveText(Cursor& c, const DirectiveUse&) {
  if (ExpectEnd(c)) m_section = Section::Text;
}

void AssemblerState::DirectiveData(Cursor& c, const DirectiveUse&) {
  if (ExpectEnd(c)) m_section = Section::Data;
}

void AssemblerState::DirectiveWord(Cursor& c, const DirectiveUse& use) {
  Item item;
  item.kind = ItemKind::Data;
  item.section = m_section;
  item.pos = use.pos;
  do {
    ExprPtr e = ParseExpr(c);
    if (!e) return;
    // The offset is read before the item grows, so the third value on a line gets its slot at byte
    // 8.
    item.slots.push_back(Slot{static_cast<u32>(item.bytes.size()), 4, e});
    item.bytes.insert(item.bytes.end(), 4, 0);
  } while (c.Accept(","));
  if (ExpectEnd(c)) PushItem(std::move(item));
}

void AssemblerState::DirectiveString(Cursor& c, const DirectiveUse& use) {
  ParseStrings(c, use, Terminator::Nul);
}

void AssemblerState::DirectiveAscii(Cursor& c, const DirectiveUse& use) {
  ParseStrings(c, use, Terminator::None);
}

// With Terminator::Nul each string gets its own terminator: .string "a", "b" gives a, 0, b, 0,
// whereas .ascii gives only a and b. The strings of one line form a single item.
void AssemblerState::ParseStrings(Cursor& c, const DirectiveUse& use, Terminator terminator) {
  Item item;
  item.kind = ItemKind::Data;
  item.section = m_section;
  item.pos = use.pos;
  do {
    const Token& t = c.Next();
    if (t.kind != TokenKind::String) {
      Error(At(t), "." + use.name + " takes strings, found " + Describe(t));
      return;
    }
    std::vector<TextPiece> pieces;
    if (!DecodeString(t, ReferenceMode::None, pieces)) return;
    for (const TextPiece& p : pieces)
      item.bytes.insert(item.bytes.end(), p.bytes.begin(), p.bytes.end());
    if (terminator == Terminator::Nul) item.bytes.push_back(0);
  } while (c.Accept(","));
  if (ExpectEnd(c)) PushItem(std::move(item));
}

// Shared by .space and .align. The fill value defaults to 0 and may be written signed or unsigned,
// so -1 becomes 0xFF. The first number is returned unchecked, because the two directives allow
// different ranges.
std::optional<std::pair<s64, u8>> AssemblerState::ParseCountAndFill(Cursor& c,
                                                                    const DirectiveUse& use) {
  auto n = ParseConstant(c);
  if (!n) return std::nullopt;
  s64 fill = 0;
  if (c.Accept(",")) {
    auto f = ParseConstant(c);
    if (!f) return std::nullopt;
    fill = *f;
  }
  if (!ExpectEnd(c)) return std::nullopt;
  if (fill < -128 || fill > 255) {
    Error(use.pos, "." + use.name + ": the fill value is a byte");
    return std::nullopt;
  }
  return std::pair{*n, static_cast<u8>(fill)};
}

void AssemblerState::DirectiveSpace(Cursor& c, const DirectiveUse& use) {
  const auto sizeAndFill = ParseCountAndFill(c, use);
  if (!sizeAndFill) return;
  const auto [size, fill] = *sizeAndFill;
  if (size < 0 || size > 0x0FFFFFFF) {
    Error(use.pos, ".space: the size must lie in 0..0x0FFFFFFF");
    return;
  }
  // Checked before the bytes are allocated, and against the total of all items so far, so that
  // many .space lines cannot add up to an enormous block. The negative sizes excluded above would
  // turn into huge values in this cast.
  if (m_itemBytes + static_cast<u64>(size) > kMaxBlockSize) {
    Error(use.pos, ".space: the code block would be larger than 256 MiB");
    return;
  }
  Item item;
  item.section = m_section;
  item.pos = use.pos;
  item.kind = ItemKind::Data;
  item.bytes.assign(static_cast<size_t>(size), fill);
  PushItem(std::move(item));
}

void AssemblerState::DirectiveAlign(Cursor& c, const DirectiveUse& use) {
  const auto boundaryAndFill = ParseCountAndFill(c, use);
  if (!boundaryAndFill) return;
  const auto [boundary, fill] = *boundaryAndFill;
  if (boundary < 1 || boundary > 0x10000) {
    Error(use.pos, ".align: the boundary must lie in 1..65536");
    return;
  }
  Item item;
  item.section = m_section;
  item.pos = use.pos;
  item.kind = ItemKind::Align;
  // The item carries the boundary and fill value but no bytes, since the amount of padding depends
  // on where the item ends up. The boundary is not required to be a power of two here.
  item.align = static_cast<u32>(boundary);
  item.fill = fill;
  PushItem(std::move(item));
}

void AssemblerState::DirectiveDatasize(Cursor& c, const DirectiveUse& use) {
  auto n = ParseConstant(c);
  if (!n || !ExpectEnd(c)) return;
  if (*n < 0 || *n > 0x0FFFFFFF) {
    Error(use.pos, ".datasize must lie in 0..0x0FFFFFFF");
    return;
  }
  m_dataSize = static_cast<u32>(*n);
}

void AssemblerState::DirectiveDatainit(Cursor& c, const DirectiveUse& use) {
  DataInit init;
  init.pos = use.pos;
  auto offset = ParseConstant(c);
  if (!offset) return;
  if (*offset < 0 || *offset > 0x0FFFFFFF) {
    Error(use.pos, ".datainit: the offset must lie in 0..0x0FFFFFFF");
    return;
  }
  init.offset = static_cast<u32>(*offset);
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".datainit takes OFFSET, values...");
    return;
  }
  // ParseInitItems also verifies the end of the line, so the entry is complete when it succeeds.
  if (!ParseInitItems(c, init.items)) return;
  m_dataInits.push_back(std::move(init));
}

void AssemblerState::DirectiveReloc(Cursor& c, const DirectiveUse& use) {
  PendingRelocation pending;
  pending.pos = use.pos;
  // Cell and target are kept as expressions, so they may refer to things declared later. These
  // entries share m_relocations with the ones ParseVariable creates, which are marked by
  // fromVariable and carry an index instead.
  pending.cell = ParseExpr(c);
  if (!pending.cell) return;
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".reloc takes CELL, TARGET");
    return;
  }
  pending.target = ParseExpr(c);
  if (!pending.target || !ExpectEnd(c)) return;
  m_relocations.push_back(std::move(pending));
}

void AssemblerState::DirectiveReadbits(Cursor& c, const DirectiveUse& use) {
  auto n = ParseConstant(c);
  if (!n || !ExpectEnd(c)) return;
  if (*n < 0 || *n > 0xFFFFFFFFLL) {
    Error(use.pos, ".readbits must lie in 0..0xFFFFFFFF");
    return;
  }
  m_readBits = static_cast<u32>(*n);
}

void AssemblerState::DirectiveHeader(Cursor& c, const DirectiveUse& use) {
  std::vector<u8> bytes;
  if (!ParseByteList(c, bytes, false)) return;
  // The number of bytes depends on the file kind, which is known here because ParseDirective calls
  // no handler before it is set.
  size_t want = m_kind == FileKind::Main ? 6 : 2;
  if (bytes.size() != want) {
    Error(use.pos, ".header: this kind of file has " + std::to_string(want) +
                       " unread header bytes, not " + std::to_string(bytes.size()));
    return;
  }
  std::copy(bytes.begin(), bytes.end(), m_header.begin());
}

void AssemblerState::DirectiveDebug(Cursor& c, const DirectiveUse& use) {
  // Without a word in front of the number, both debug values are set. "header" or "body" restricts
  // the directive to one, so two lines can give them different values.
  bool header = true, body = true;
  if (c.Peek().IsWord("header") || c.Peek().IsWord("body")) {
    header = c.Peek().IsWord("header");
    body = !header;
    c.Next();
  }
  auto n = ParseConstant(c);
  if (!n || !ExpectEnd(c)) return;
  if (*n < 0 || *n > 0xFFFFFFFFLL) {
    Error(use.pos, ".debug must lie in 0..0xFFFFFFFF");
    return;
  }
  if (header) m_headerDebug = static_cast<u32>(*n);
  if (body) m_bodyDebug = static_cast<u32>(*n);
}

void AssemblerState::DirectiveFixups(Cursor& c, const DirectiveUse&) {
  const Token& t = c.Next();
  if (!t.IsWord("auto") && !t.IsWord("explicit")) {
    Error(At(t), ".fixups takes auto or explicit");
    return;
  }
  if (ExpectEnd(c)) m_explicitFixups = t.IsWord("explicit");
}

void AssemblerState::DirectiveFixup(Cursor& c, const DirectiveUse& use) {
  ExplicitFixup f;
  f.pos = use.pos;
  auto list = ParseConstant(c);
  if (!list) return;
  // The list number is needed at once and must be constant, while offset and value are stored as
  // expressions and resolved later.
  if (*list < 1 || *list > 5) {
    Error(use.pos, ".fixup: the list is 1 to 5");
    return;
  }
  f.list = static_cast<u32>(*list);
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".fixup takes LIST, OFFSET, VALUE");
    return;
  }
  f.offset = ParseExpr(c);
  if (!f.offset) return;
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".fixup takes LIST, OFFSET, VALUE");
    return;
  }
  f.value = ParseExpr(c);
  if (!f.value || !ExpectEnd(c)) return;
  m_fixups.push_back(std::move(f));
}

void AssemblerState::DirectiveInstrbytes(Cursor& c, const DirectiveUse&) {
  m_instructionBytes = ParseExpr(c);
  if (m_instructionBytes) ExpectEnd(c);
}

void AssemblerState::DirectivePatch(Cursor& c, const DirectiveUse& use) {
  Patch p;
  p.pos = use.pos;
  p.offset = ParseExpr(c);
  if (!p.offset) return;
  if (!c.Accept(",")) {
    Error(At(c.Peek()), ".patch takes OFFSET, bytes...");
    return;
  }
  if (!ParseByteList(c, p.bytes, false)) return;
  m_patches.push_back(std::move(p));
}

// ParseByteList reports its own errors, so the result can be dropped. Repeated lines add to the
// same padding.
void AssemblerState::DirectiveFixuppad(Cursor& c, const DirectiveUse&) {
  (void)ParseByteList(c, m_fixupPadding, false);
}

void AssemblerState::DirectiveTrailing(Cursor& c, const DirectiveUse&) {
  (void)ParseByteList(c, m_trailing, false);
}

void AssemblerState::DirectiveRawbody(Cursor& c, const DirectiveUse& use) {
  // Creating the vector first distinguishes an empty body from no .rawbody at all. Further
  // .rawbody lines find it present and append to it, so a long body can be spread over many lines.
  if (!m_rawBody) m_rawBody.emplace();
  m_rawBodyPos = use.pos;
  (void)ParseByteList(c, *m_rawBody, true);  // ".rawbody" alone: an empty body
}

}  // namespace orb::assembler
