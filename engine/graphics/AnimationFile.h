#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// The records of an OANM animation file, as stored (little-endian, each field directly after the
// previous one). Names are kept as stored, without their terminating NUL and without the folder
// prefix the player adds when it loads them.

// One picture of an overlay track's cycle.
struct TrackFrame {
  u32 surface = 0;   // into the track's surfaces (the files of its image set)
  u32 duration = 0;  // ms
  s32 x = 0;
  s32 y = 0;
  bool operator==(const TrackFrame&) const = default;
};

// A frame (file >= 0: the sequence's picture with that number, shown for value ms at (x, y)) or a
// command entry (file < 0: value is the number of the sequence's command).
struct AnimationEntry {
  s32 file = 0;
  u32 value = 0;
  s32 x = 0;
  s32 y = 0;
  bool IsCommand() const { return file < 0; }
  bool operator==(const AnimationEntry&) const = default;
};

enum class AnimationCode : u8 {
  PanView = 1,
  FadeFromBlack = 2,
  FadeToBlack = 3,
  FadeFromWhite = 4,
  FadeToWhite = 5,
  LoopEnd = 6,
  LoadTrack1Set = 7,
  LoadTrack2Set = 8,
  PlayTrack1 = 9,
  PlayTrack2 = 10,
  Brightness = 15,
};

struct AnimationCommand {
  u8 code = 0;
  u8 unused = 0;                                     // byte 1, kept so files round-trip
  std::array<s16, 11> p{};                           // p[0] is the first parameter
  s32 P(u32 number) const { return p[number - 1]; }  // 1-based, as the commands are described
  bool operator==(const AnimationCommand&) const = default;
};

struct AnimationImageSet {
  std::vector<std::string> files;
  std::vector<s16> keyX;  // one per file; above 0 takes the colour key from (keyX, keyY)
  std::vector<s16> keyY;
  std::vector<TrackFrame> frames;  // one cycle
  bool operator==(const AnimationImageSet&) const = default;
};

struct AnimationSequence {
  std::vector<std::string> files;
  std::vector<AnimationEntry> entries;
  std::vector<AnimationCommand> commands;
  bool operator==(const AnimationSequence&) const = default;
};

struct AnimationData {
  u32 slotsPerHalf = 0;    // the most files one sequence may name
  u32 trackSurfaces1 = 0;  // K1: the most files a track-1 image set may name
  u32 trackSurfaces2 = 0;  // K2
  std::vector<AnimationImageSet> imageSets1;
  std::vector<AnimationImageSet> imageSets2;
  std::vector<AnimationSequence> sequences;
  bool operator==(const AnimationData&) const = default;
};

inline constexpr size_t kAnimationHeaderSize = 28;
inline constexpr size_t kAnimationEntrySize = 16;
inline constexpr size_t kTrackFrameSize = 16;
inline constexpr size_t kAnimationCommandSize = 24;
// The preload set gets 2 x slotsPerHalf slots, counted in 16 bits.
inline constexpr u32 kMaxSlotsPerHalf = 0x7FFF;
// Track surfaces are made up front, so their count is bounded.
inline constexpr u32 kMaxTrackSurfaces = 0xFFFF;

enum class AnimationParseResult : u32 {
  Ok = 0,
  BadMagic = 1,
  Truncated = 2,     // a count or name runs past the end of the file
  BadName = 3,       // a name of length 0 or without its terminating NUL
  BadLimits = 4,     // slotsPerHalf or K1/K2 too large, or a table naming more files than allowed
  BadReference = 5,  // an entry, track frame or command selecting something that does not exist
};

// Reads a whole file image; out is changed only on success. Every count is checked against the
// bytes that remain, and every reference against its table, so the player can trust what it gets.
// Bytes after the last record are ignored.
[[nodiscard]] AnimationParseResult ParseAnimation(std::span<const u8> file, AnimationData& out);

// The file image of data, byte for byte what ParseAnimation read it from.
std::vector<u8> WriteAnimation(const AnimationData& data);

const char* AnimationParseResultText(AnimationParseResult result);

}  // namespace orb
