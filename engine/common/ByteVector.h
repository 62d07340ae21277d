#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "common/Types.h"

namespace orb {

// Appends n bytes to out. Resizing and copying rather than vector::insert at the end: GCC 12 at -O3
// takes an insert into a vector that may be empty for an overflow (GCC bug 107852) and warns.
inline void AppendBytes(std::vector<u8>& out, const void* bytes, size_t n) {
  if (n == 0) return;
  const size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, bytes, n);
}
inline void AppendBytes(std::vector<u8>& out, std::span<const u8> bytes) {
  AppendBytes(out, bytes.data(), bytes.size());
}
inline void AppendLe32(std::vector<u8>& out, u32 v) {
  u8 b[4];
  WriteLe32(b, v);
  AppendBytes(out, b, 4);
}

}  // namespace orb
