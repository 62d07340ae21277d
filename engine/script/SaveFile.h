#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/Types.h"

namespace orb {

// The byte layouts of saved-game files (also the system data file) and of the read-text log file.
// Parsers take bytes and check every field against them; the engine's operations and the tools
// share them. All integers are little-endian.

// Which variables a saved-game file holds.
enum class SaveSelector : u8 {
  Game = 0,    // class-1 variables
  System = 1,  // class-2 variables; any other stored value means every class
};

// Header block (value variable bytes) and header text: each is stored with a one-byte length.
constexpr u32 kMaxHeaderBlock = 252;
constexpr u32 kMaxHeaderText = 255;  // text and its terminating zero

// A saved-game file: u32 stored size S, u32 unpacked size (0 = stored as is), u8 L1 and the header
// block, u8 L2 and the header text with its terminator, u8 selector, u8 checksum (sum of the S data
// bytes mod 256), then the S data bytes.
struct SaveHeaderView {
  u32 storedSize = 0;
  u32 unpackedSize = 0;
  std::span<const u8> block;  // L1 bytes; empty when L1 = 0
  std::span<const u8> text;   // L2 bytes, the terminator included when the file has one
};

struct SavedGameView {
  SaveHeaderView header;
  u8 selector = 0;
  u8 checksum = 0;
  std::span<const u8> data;  // the S stored bytes
};

// The fields up to and including the header text; nullopt when the file ends before them.
[[nodiscard]] std::optional<SaveHeaderView> ParseSaveHeader(std::span<const u8> file);
// The whole file; nullopt when it ends before its fields and its S data bytes do. Bytes after the
// data are ignored.
[[nodiscard]] std::optional<SavedGameView> ParseSavedGame(std::span<const u8> file);

u8 SaveChecksum(std::span<const u8> data);

// The records as they are to be read: checked against the checksum and decompressed when the file
// says so. nullopt for a wrong checksum or damaged compressed data.
[[nodiscard]] std::optional<std::vector<u8>> UnpackSaveData(const SavedGameView& file);

// Data as they are stored: compressed when that saves at least 9 bytes, otherwise as they are.
struct PackedData {
  std::span<const u8> bytes;  // the stored bytes: the compressed block, or the data handed in
  u32 unpackedSize = 0;       // 0 when bytes are the data as they are
  std::unique_ptr<u8[]> compressed;
};
// Never fails: when compression does not pay (or its buffer cannot be had) the data are stored as
// they are, and bytes then refers to data, which must outlive the result.
[[nodiscard]] PackedData PackData(std::span<const u8> data);

// The fields of a saved-game file before its data, checksum included. block and text must fit
// their one-byte lengths (kMaxHeaderBlock, kMaxHeaderText).
[[nodiscard]] std::vector<u8> SaveFileHeader(std::span<const u8> block, std::span<const u8> text,
                                             u8 selector, const PackedData& data);

// Read-text log file: "TLOG", u32 stored size (not needed to read it back), u32 unpacked size
// (0 = stored as is), u32 bit count, then the bytes.
inline constexpr char kReadLogMagic[4] = {'T', 'L', 'O', 'G'};
constexpr u32 kReadLogHeaderSize = 16;

struct ReadLogView {
  u32 storedSize = 0;
  u32 unpackedSize = 0;
  u32 bitCount = 0;
  std::span<const u8> data;  // everything after the header
};

// nullopt when the file is shorter than its header or the magic is wrong.
[[nodiscard]] std::optional<ReadLogView> ParseReadLog(std::span<const u8> file);
// The log's (bit count + 7) / 8 bytes, decompressed when the file says so; nullopt when the data
// are damaged or hold fewer bytes than the bit count needs.
[[nodiscard]] std::optional<std::vector<u8>> UnpackReadLog(const ReadLogView& file);
// The 16 bytes before the log's stored bytes.
[[nodiscard]] std::vector<u8> ReadLogHeader(u32 bitCount, const PackedData& data);

}  // namespace orb
