#pragma once

// LuaJIT next to Lua 5.4 in one benchmark program. Both libraries export the same lua_* names, so
// LuaJIT is loaded into a link namespace of its own (dlmopen) and called through the few functions
// the loops need.

#include <cstdint>
#include <string>

namespace orb::bench {

class LuaJit {
 public:
  // Loads the library once per process; null (and why) when it is not there.
  static LuaJit* Get(std::string* why);

  // Runs chunk(n) once and gives its integer result; jit off is LuaJIT's interpreter alone.
  struct Prepared;
  Prepared* Prepare(const char* chunk, bool jit, std::string* error);
  bool Call(Prepared* prepared, int64_t n, int64_t* result, std::string* error);
  void Release(Prepared* prepared);

 private:
  LuaJit() = default;
  struct Api;
  Api* m_api = nullptr;
};

}  // namespace orb::bench
