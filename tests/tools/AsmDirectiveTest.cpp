// Each directive reaches its own handler: the errors below come from the handler the table must
// pick for the name, so a row that points at the wrong one, or a missing row, shows here.

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace orb {
namespace {

using testing::AssembleText;
using testing::JoinErrors;

#define ORB_MAIN ".main\n.module MAIN\n"

// The column shows which check spoke. An operand of the wrong kind is reported where it stands: in
// ".module 5" the number is at column 9, after the eight characters of ".module ". A value out of
// range is reported at the directive, so ".space 1, 300" gives 2:1 although 300 stands further
// right. A list that ends too soon is reported just past its last character, as ".reloc 0" is at
// column 9.
TEST(AsmDirectives, ErrorsComeFromTheNamedDirective) {
  struct Case {
    const char* source;
    // A fragment that may break off in the middle of the message. It begins with the position, so
    // the right message at the wrong line or column still fails.
    const char* expected;
  } cases[] = {
      // What the file is.
      {".main\n.main\n",
       "test.orbasm:2:1: the file already said what it is; .main can appear once"},
      {".library\n.module\n", "test.orbasm:2:1: the file already said what it is; .module can"},
      {".frob\n", "test.orbasm:1:1: the file must start by saying what it is"},
      {ORB_MAIN ".frob 1\n", "test.orbasm:3:1: unknown directive .frob"},
      {ORB_MAIN ".module 5\n", "test.orbasm:3:9: .module needs a module name, found the number 5"},
      // Files and symbols.
      {".module\n.include 1\n", "test.orbasm:2:10: .include needs a file name in quotes"},
      {".module\n.equ 1\n", "test.orbasm:2:6: .equ needs a name, found the number 1"},
      {".module\n.libsym L, -1\n",
       "test.orbasm:2:1: .libsym: the offset must lie in 0..0xFFFFFFFF"},
      // Sections and data.
      {".module\n.text 1\n", "test.orbasm:2:7: unexpected the number 1 after the end"},
      {".module\n.data x\n", "test.orbasm:2:7: unexpected 'x' after the end"},
      {".module\n.ascii 1\n", "test.orbasm:2:8: .ascii takes strings, found the number 1"},
      {".module\n.string \"a\", x\n", "test.orbasm:2:14: .string takes strings, found 'x'"},
      {".module\n.space 1, 300\n", "test.orbasm:2:1: .space: the fill value is a byte"},
      {".module\n.align 4, -129\n", "test.orbasm:2:1: .align: the fill value is a byte"},
      {".module\n.space -1\n", "test.orbasm:2:1: .space: the size must lie in 0..0x0FFFFFFF"},
      {".module\n.align 0\n", "test.orbasm:2:1: .align: the boundary must lie in 1..65536"},
      {".module\n.word 1 2\n", "test.orbasm:2:9: unexpected the number 2 after the end"},
      {".module\n.var 1\n", "test.orbasm:2:6: .var needs a name, found the number 1"},
      {ORB_MAIN ".message 300, 0, \"a\"\n", "test.orbasm:3:1: .message: the first key is a byte"},
      // The main module's data block and header.
      {ORB_MAIN ".datasize -1\n", "test.orbasm:3:1: .datasize must lie in 0..0x0FFFFFFF"},
      {ORB_MAIN ".datainit 0 1\n", "test.orbasm:3:13: .datainit takes OFFSET, values..."},
      {ORB_MAIN ".reloc 0\n", "test.orbasm:3:9: .reloc takes CELL, TARGET"},
      {ORB_MAIN ".readbits -1\n", "test.orbasm:3:1: .readbits must lie in 0..0xFFFFFFFF"},
      {".module\n.header 1\n", "test.orbasm:2:1: .header: this kind of file has 2 unread header"},
      {".module\n.debug body -1\n", "test.orbasm:2:1: .debug must lie in 0..0xFFFFFFFF"},
      // The module body.
      {".module\n.fixups maybe\n", "test.orbasm:2:9: .fixups takes auto or explicit"},
      {".module\n.fixup 1 0\n", "test.orbasm:2:10: .fixup takes LIST, OFFSET, VALUE"},
      {".module\n.patch 0\n", "test.orbasm:2:9: .patch takes OFFSET, bytes..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    AssembleResult r = AssembleText(c.source);
    EXPECT_FALSE(r.Ok());
    // The search runs over the errors joined together, so a case passes when its message is one of
    // several; extra errors that follow from the first do not fail it.
    EXPECT_NE(JoinErrors(r).find(c.expected), std::string::npos)
        << "expected: " << c.expected << "\ngot:\n"
        << JoinErrors(r);
  }
}

}  // namespace
}  // namespace orb
