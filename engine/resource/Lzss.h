#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/Types.h"

namespace orb {

// Told how far an encode has got; a progress bar in the tools.
class LzssProgress {
 public:
  virtual ~LzssProgress() = default;
  virtual void SetRange(u32 maximum) = 0;  // the position runs from 0 to maximum
  virtual void SetPosition(u32 position) = 0;
};

// LZSS over a 4096-byte ring with an 18-byte look-ahead and matches of 3 bytes or more, as archive
// members, saved games and the read-text log store it. A flag byte (bits taken from the lowest up)
// precedes each group of eight items: bit 1 a literal byte, bit 0 a two-byte reference to the ring
// (position low 8 bits; then position bits 8-11 in the high nibble and length - 3 in the low one).
// The ring starts zero-filled with the write position at 4078.
//
// One codec per thread: the encoder keeps its search trees in the object.
class LzssCodec {
 public:
  static constexpr u32 kRingSize = 4096;
  static constexpr u32 kMaxMatch = 18;
  static constexpr u32 kMinMatch = 3;
  static constexpr u32 kStartPosition = kRingSize - kMaxMatch;  // 4078
  // Inputs of this size or less are never compressed.
  static constexpr u32 kMinInput = 8;

  LzssCodec();
  ~LzssCodec();
  LzssCodec(const LzssCodec&) = delete;
  LzssCodec& operator=(const LzssCodec&) = delete;

  // The most output that size bytes of compressed data can produce. A stated unpacked size above
  // this cannot be right, so callers can refuse it before allocating anything.
  static u64 MaxUnpackedSize(u64 size);

  // Decodes until out is full (stopping inside a copy if that is where it fills). False when the
  // input ends before that: the data are damaged. Reads nothing outside in; bytes after the point
  // where out is full are ignored.
  [[nodiscard]] static bool DecodeInto(std::span<const u8> in, std::span<u8> out);
  // The same into a new block of unpackedSize bytes; nullopt when the data end early or the size
  // cannot be reached from this much input.
  [[nodiscard]] static std::optional<std::vector<u8>> Decode(std::span<const u8> in,
                                                             u32 unpackedSize);

  // Compresses in. nullopt when in holds kMinInput bytes or less, or when the result would not be
  // at least kMinInput + 1 bytes smaller than in: the caller stores the data as they are then.
  [[nodiscard]] std::optional<std::vector<u8>> Encode(std::span<const u8> in,
                                                      LzssProgress* progress = nullptr);
  // The same into a caller's buffer: the size written, or nullopt as above and also when out is too
  // small for the result.
  [[nodiscard]] std::optional<size_t> EncodeInto(std::span<const u8> in, std::span<u8> out,
                                                 LzssProgress* progress = nullptr);

 private:
  struct Trees;
  std::unique_ptr<Trees> m_trees;
};

}  // namespace orb
