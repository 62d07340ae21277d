#include "bindings/SystemFunctions.h"

#include <iterator>
#include <string_view>

#include "bindings/BlitFunctions.h"
#include "bindings/RunContext.h"
#include "bindings/EngineFunctions.h"
#include "bindings/FileFunctions.h"
#include "bindings/ImageFunctions.h"
#include "bindings/InputFunctions.h"
#include "bindings/PendingFunctions.h"
#include "bindings/PreloadFunctions.h"
#include "bindings/SaveFunctions.h"
#include "bindings/SceneFunctions.h"
#include "bindings/ScriptFunctions.h"
#include "bindings/SettingsFunctions.h"
#include "bindings/SurfaceFunctions.h"
#include "bindings/WindowFunctions.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

// The indexes that name no function. All of them share one placeholder.
// clang-format off
#define ORB_RESERVED_FUNCTIONS(X) \
  X(Reserved24) X(Reserved55) X(Reserved58) X(Reserved288) X(Reserved289) X(Reserved292) \
  X(Reserved358) X(Reserved359)
// clang-format on

// Reads nothing and returns 0.
u32 ReservedPlaceholder(RunContext&, ScriptEngine&, u32) {
  return 0;
}

#define ORB_DEFINE_RESERVED(name) constexpr SystemFunction Sys##name = ReservedPlaceholder;
ORB_RESERVED_FUNCTIONS(ORB_DEFINE_RESERVED)
#undef ORB_DEFINE_RESERVED

// Named stubs, so a stack trace or a breakpoint shows which function a script called.
#define ORB_DEFINE_PENDING(name)      \
  u32 Sys##name(RunContext&, ScriptEngine&, u32) { \
    return 0;                         \
  }
ORB_PENDING_FUNCTIONS(ORB_DEFINE_PENDING)
#undef ORB_DEFINE_PENDING

// Compile-time checks of the lists against the table: indexes in order from 0, and every reserved
// or pending name one of the table's. (A table name with no function at all fails at registration.)
#define ORB_TABLE_NAME(index, name, block) #name,
constexpr std::string_view kTableNames[] = {ORB_SYSTEM_FUNCTIONS(ORB_TABLE_NAME)};
#undef ORB_TABLE_NAME
#define ORB_TABLE_INDEX(index, name, block) index,
constexpr unsigned kTableIndexes[] = {ORB_SYSTEM_FUNCTIONS(ORB_TABLE_INDEX)};
#undef ORB_TABLE_INDEX
#define ORB_LIST_NAME(name) #name,
constexpr std::string_view kPendingNames[] = {ORB_PENDING_FUNCTIONS(ORB_LIST_NAME)};
#undef ORB_LIST_NAME

static_assert(std::size(kTableNames) == kSystemFunctionCount);

constexpr bool IndexesRunInOrder() {
  for (unsigned i = 0; i < std::size(kTableIndexes); ++i) {
    if (kTableIndexes[i] != i) return false;
  }
  return true;
}
static_assert(IndexesRunInOrder(),
              "the system function table must list indexes 0, 1, 2, ... in order");

constexpr bool InTable(std::string_view name) {
  for (std::string_view entry : kTableNames) {
    if (entry == name) return true;
  }
  return false;
}
#define ORB_CHECK_IN_TABLE(name) static_assert(InTable(#name), #name " is not a system function");
ORB_RESERVED_FUNCTIONS(ORB_CHECK_IN_TABLE)
ORB_PENDING_FUNCTIONS(ORB_CHECK_IN_TABLE)
#undef ORB_CHECK_IN_TABLE

constexpr bool IsPendingName(std::string_view name) {
  for (std::string_view entry : kPendingNames) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

bool IsPendingSystemFunction(u32 index) {
  return index < kSystemFunctionCount && IsPendingName(kTableNames[index]);
}

// Each table entry is Sys<Name>: an adapter, a named stub or a reserved alias.
constexpr SystemFunction kSystemFunctionTable[kSystemFunctionCount] = {
#define ORB_TABLE_ENTRY(index, name, block) Sys##name,
    ORB_SYSTEM_FUNCTIONS(ORB_TABLE_ENTRY)
#undef ORB_TABLE_ENTRY
};

const SystemFunction* SystemFunctionTable() {
  return kSystemFunctionTable;
}

}  // namespace orb
