/*
 * Expands the function list into a constant table of index, name and argument block, and finds an
 * index by comparing names row by row from the start.
 */
#include "script/SystemFunctionList.h"

#include <cstring>

namespace orb {

const SystemFunctionInfo kSystemFunctionInfo[kSystemFunctionCount] = {
#define ORB_SYSTEM_FUNCTION_INFO(index, name, block) {index, #name, block},
    ORB_SYSTEM_FUNCTIONS(ORB_SYSTEM_FUNCTION_INFO)
#undef ORB_SYSTEM_FUNCTION_INFO
};

int FindSystemFunction(const char* name) {
  for (const SystemFunctionInfo& info : kSystemFunctionInfo) {
    if (std::strcmp(info.name, name) == 0) return static_cast<int>(info.index);
  }
  return -1;
}

}  // namespace orb
