#include "LuaJitLoops.h"

#include <dlfcn.h>

#include <type_traits>

// LuaJIT's own headers, for the types and constants only: every function is reached through dlsym.
#include <luajit-2.1/lua.h>
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/luajit.h>
#include <luajit-2.1/lualib.h>

namespace orb::bench {

struct LuaJit::Api {
  decltype(&luaL_newstate) newState;
  decltype(&luaL_openlibs) openLibs;
  decltype(&luaL_loadstring) loadString;
  decltype(&luaL_ref) ref;
  decltype(&luaL_unref) unref;
  decltype(&lua_rawgeti) rawGetI;
  decltype(&lua_pushinteger) pushInteger;
  decltype(&lua_pcall) pcall;
  decltype(&lua_tointeger) toInteger;
  decltype(&lua_tolstring) toString;
  decltype(&lua_settop) setTop;
  decltype(&lua_close) close;
  decltype(&luaJIT_setmode) setMode;
};

struct LuaJit::Prepared {
  lua_State* state;
  int function;
};

LuaJit* LuaJit::Get(std::string* why) {
  static LuaJit* loaded = [why]() -> LuaJit* {
    void* library = dlmopen(LM_ID_NEWLM, ORB_LUAJIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      *why = std::string("LuaJIT not loaded: ") + dlerror();
      return nullptr;
    }
    auto* api = new Api;
    bool ok = true;
    auto get = [&](auto& field, const char* name) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(library, name));
      ok = ok && field != nullptr;
    };
    get(api->newState, "luaL_newstate");
    get(api->openLibs, "luaL_openlibs");
    get(api->loadString, "luaL_loadstring");
    get(api->ref, "luaL_ref");
    get(api->unref, "luaL_unref");
    get(api->rawGetI, "lua_rawgeti");
    get(api->pushInteger, "lua_pushinteger");
    get(api->pcall, "lua_pcall");
    get(api->toInteger, "lua_tointeger");
    get(api->toString, "lua_tolstring");
    get(api->setTop, "lua_settop");
    get(api->close, "lua_close");
    get(api->setMode, "luaJIT_setmode");
    if (!ok) {
      *why = "LuaJIT lacks a function the benchmark calls";
      delete api;
      return nullptr;
    }
    auto* jit = new LuaJit;
    jit->m_api = api;
    return jit;
  }();
  if (!loaded && why->empty()) *why = "LuaJIT not loaded";
  return loaded;
}

LuaJit::Prepared* LuaJit::Prepare(const char* chunk, bool jit, std::string* error) {
  lua_State* L = m_api->newState();
  if (!L) {
    *error = "LuaJIT could not make a state";
    return nullptr;
  }
  m_api->openLibs(L);
  m_api->setMode(L, 0, LUAJIT_MODE_ENGINE | (jit ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
  if (m_api->loadString(L, chunk) != 0) {
    *error = m_api->toString(L, -1, nullptr);
    m_api->close(L);
    return nullptr;
  }
  return new Prepared{L, m_api->ref(L, LUA_REGISTRYINDEX)};
}

bool LuaJit::Call(Prepared* p, int64_t n, int64_t* result, std::string* error) {
  m_api->rawGetI(p->state, LUA_REGISTRYINDEX, p->function);
  m_api->pushInteger(p->state, static_cast<lua_Integer>(n));
  if (m_api->pcall(p->state, 1, 1, 0) != 0) {
    *error = m_api->toString(p->state, -1, nullptr);
    m_api->setTop(p->state, 0);
    return false;
  }
  *result = m_api->toInteger(p->state, -1);
  m_api->setTop(p->state, 0);
  return true;
}

void LuaJit::Release(Prepared* p) {
  if (!p) return;
  m_api->unref(p->state, LUA_REGISTRYINDEX, p->function);
  m_api->close(p->state);
  delete p;
}

}  // namespace orb::bench
