#pragma once

// What the reference of the system functions (docs/system-functions.md) says of each function
// beyond the list in engine/script/SystemFunctionList.h, which stays the one source of indexes,
// names and argument layouts.

#include <cstddef>
#include <string>

namespace orb::tool {

struct SystemFunctionNote {
  const char* name;       // as in the list; the notes run in the list's order
  const char* area;       // the subsystem it belongs to: "saves", "blitter"
  const char* arguments;  // what the argument words mean, "→" and the result
  const char* fails;      // what makes it fail, for the common ones; or nullptr
};

extern const SystemFunctionNote kSystemFunctionNotes[];
extern const size_t kSystemFunctionNoteCount;

// The whole of docs/system-functions.md. Empty, with error set, when the notes and the list
// disagree (a function added, renamed or moved without its note).
std::string SystemFunctionsMarkdown(std::string& error);

}  // namespace orb::tool
