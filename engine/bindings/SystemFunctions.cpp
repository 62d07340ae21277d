#include "bindings/SystemFunctions.h"

#include <atomic>
#include <iterator>
#include <string>
#include <string_view>

#include "bindings/AnimationFunctions.h"
#include "bindings/BlitFunctions.h"
#include "bindings/CdFunctions.h"
#include "bindings/RunContext.h"
#include "bindings/EffectFunctions.h"
#include "bindings/EngineFunctions.h"
#include "bindings/FileFunctions.h"
#include "bindings/ImageFunctions.h"
#include "bindings/InputFunctions.h"
#include "bindings/MessageFunctions.h"
#include "bindings/MovieFunctions.h"
#include "bindings/PendingFunctions.h"
#include "bindings/PreloadFunctions.h"
#include "bindings/SaveFunctions.h"
#include "bindings/SceneFunctions.h"
#include "bindings/ScriptFunctions.h"
#include "bindings/SettingsDialogFunctions.h"
#include "bindings/SettingsFunctions.h"
#include "bindings/SoundFunctions.h"
#include "bindings/SurfaceFunctions.h"
#include "bindings/TextFunctions.h"
#include "bindings/VolumeFunctions.h"
#include "bindings/WindowFunctions.h"
#include "common/Diagnostics.h"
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

// Whether a pending stub has told standard error that it was called, by function index.
std::atomic<bool> g_pendingReported[kSystemFunctionCount];

void NotePendingCall(unsigned index);

// Named stubs, so a stack trace or a breakpoint shows which function a script called. After the
// first call of each, a stub costs one relaxed load.
#define ORB_DEFINE_PENDING(name)                                         \
  u32 Sys##name(RunContext&, ScriptEngine&, u32) {                       \
    constexpr unsigned kIndex = IndexOf(SystemFunctionId::name);         \
    if (!g_pendingReported[kIndex].load(std::memory_order_relaxed)) {    \
      NotePendingCall(kIndex);                                           \
    }                                                                    \
    return 0;                                                            \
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

void NotePendingCall(unsigned index) {
  if (g_pendingReported[index].exchange(true, std::memory_order_relaxed)) return;
  ReportProblem(std::string(kTableNames[index]) + " (" + std::to_string(index) +
                ") is not implemented yet");
}

// The groups with what each holds, for PendingFunctionGroups.
#define ORB_GROUP_NAME(name) #name,
#define ORB_GROUP_ENTRY(title, list)                           \
  [] {                                                         \
    PendingFunctionGroup group{title, {list(ORB_GROUP_NAME)}}; \
    return group;                                              \
  }(),
#define ORB_COUNT_NAME(name) +1
#define ORB_GROUP_COUNT(title, list) list(ORB_COUNT_NAME)
static_assert(0 ORB_PENDING_GROUPS(ORB_GROUP_COUNT) == std::size(kPendingNames),
              "every pending group must be in ORB_PENDING_GROUPS as well");
#undef ORB_GROUP_COUNT
#undef ORB_COUNT_NAME

}  // namespace

std::vector<PendingFunctionGroup> PendingFunctionGroups() {
  return {ORB_PENDING_GROUPS(ORB_GROUP_ENTRY)};
}
#undef ORB_GROUP_ENTRY
#undef ORB_GROUP_NAME

std::string PendingFunctionsList() {
  std::string text;
  for (const PendingFunctionGroup& group : PendingFunctionGroups()) {
    if (group.names.empty()) continue;
    size_t count = group.names.size();
    text += "- " + group.title + ": " + std::to_string(count) +
            (count == 1 ? " function\n" : " functions\n");
  }
  return text;
}

void ForgetPendingReports() {
  for (std::atomic<bool>& reported : g_pendingReported) {
    reported.store(false, std::memory_order_relaxed);
  }
}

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
