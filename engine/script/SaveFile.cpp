/*
 * Reads and writes the framing of saved games and read logs, with the payload either LZSS-packed
 * or stored as it is. When writing, PackData comes first, because the header functions need its
 * sizes and bytes; they return the header alone, and the payload follows it in the file. When
 * reading, the Parse functions give views into the caller's bytes, which must outlive them, and
 * the Unpack functions make an owned copy. An unpacked size of 0 marks a payload that was not
 * compressed.
 */
#include "script/SaveFile.h"

#include <cstring>
#include <new>

#include "resource/Lzss.h"

namespace orb {
namespace {

// Reads fields front to back; every read says whether the bytes were there.
class Reader {
 public:
  explicit Reader(std::span<const u8> bytes) : m_bytes(bytes) {}
  bool U8(u8& out) {
    // m_pos never passes the end, so the subtraction cannot wrap.
    if (m_bytes.size() - m_pos < 1) return false;
    out = m_bytes[m_pos++];
    return true;
  }
  bool U32(u32& out) {
    if (m_bytes.size() - m_pos < 4) return false;
    out = ReadLe32(m_bytes.data() + m_pos);
    m_pos += 4;
    return true;
  }
  bool Bytes(size_t count, std::span<const u8>& out) {
    if (m_bytes.size() - m_pos < count) return false;
    out = m_bytes.subspan(m_pos, count);
    m_pos += count;
    return true;
  }
  std::span<const u8> Rest() const { return m_bytes.subspan(m_pos); }

 private:
  std::span<const u8> m_bytes;
  size_t m_pos = 0;
};

bool ReadHeader(Reader& reader, SaveHeaderView& header) {
  u8 blockLength = 0;
  u8 textLength = 0;
  return reader.U32(header.storedSize) && reader.U32(header.unpackedSize) &&
         reader.U8(blockLength) && reader.Bytes(blockLength, header.block) &&
         reader.U8(textLength) && reader.Bytes(textLength, header.text);
}

}  // namespace

std::optional<SaveHeaderView> ParseSaveHeader(std::span<const u8> file) {
  Reader reader(file);
  SaveHeaderView header;
  if (!ReadHeader(reader, header)) return std::nullopt;
  return header;
}

std::optional<SavedGameView> ParseSavedGame(std::span<const u8> file) {
  Reader reader(file);
  SavedGameView view;
  // The stored size comes from the header just read, and bytes after the data are ignored. The
  // checksum is kept here and compared in UnpackSaveData.
  if (!ReadHeader(reader, view.header) || !reader.U8(view.selector) || !reader.U8(view.checksum) ||
      !reader.Bytes(view.header.storedSize, view.data)) {
    return std::nullopt;
  }
  return view;
}

u8 SaveChecksum(std::span<const u8> data) {
  u32 sum = 0;
  for (u8 b : data) sum += b;
  // Keeps the sum modulo 256: bytes 200 and 100 add up to 300 and give 44.
  return static_cast<u8>(sum);
}

std::optional<std::vector<u8>> UnpackSaveData(const SavedGameView& file) {
  // The checksum covers the bytes as stored, so it is tested before any decoding.
  if (SaveChecksum(file.data) != file.checksum) return std::nullopt;
  if (file.header.unpackedSize == 0) return std::vector<u8>(file.data.begin(), file.data.end());
  return LzssCodec::Decode(file.data, file.header.unpackedSize);
}

PackedData PackData(std::span<const u8> data) {
  PackedData packed;
  packed.bytes = data;
  // The first test keeps the subtraction below from wrapping, and the second keeps the size within
  // its 32-bit field. On this and the other early return, bytes still views the caller's data,
  // which must outlive the result.
  if (data.size() <= LzssCodec::kMinInput || data.size() > 0xFFFFFFFFu) return packed;
  // The smaller buffer means a packed result is used just when it saves at least kMinInput + 1
  // bytes.
  const size_t room = data.size() - LzssCodec::kMinInput - 1;
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[room]);
  if (!buffer) return packed;
  LzssCodec codec;
  if (std::optional<size_t> size = codec.EncodeInto(data, std::span<u8>(buffer.get(), room))) {
    packed.compressed = std::move(buffer);
    packed.bytes = std::span<const u8>(packed.compressed.get(), *size);
    packed.unpackedSize = static_cast<u32>(data.size());
  }
  return packed;
}

std::vector<u8> SaveFileHeader(std::span<const u8> block, std::span<const u8> text, u8 selector,
                               const PackedData& data) {
  // The 12 fixed bytes are two 32-bit sizes, two length bytes, the selector and the checksum; a
  // 3-byte block and a 5-byte text give 20. Each length has one byte, so neither part may exceed
  // 255 bytes.
  std::vector<u8> out(12 + block.size() + text.size());
  u8* p = out.data();
  WriteLe32(p, static_cast<u32>(data.bytes.size()));
  WriteLe32(p + 4, data.unpackedSize);
  p += 8;
  *p++ = static_cast<u8>(block.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!block.empty()) std::memcpy(p, block.data(), block.size());
  p += block.size();
  *p++ = static_cast<u8>(text.size());
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = selector;
  *p = SaveChecksum(data.bytes);
  return out;
}

std::optional<ReadLogView> ParseReadLog(std::span<const u8> file) {
  if (file.size() < kReadLogHeaderSize || std::memcmp(file.data(), kReadLogMagic, 4) != 0)
    return std::nullopt;
  ReadLogView view;
  view.storedSize = ReadLe32(file.data() + 4);
  view.unpackedSize = ReadLe32(file.data() + 8);
  view.bitCount = ReadLe32(file.data() + 12);
  view.data = file.subspan(kReadLogHeaderSize);
  return view;
}

std::optional<std::vector<u8>> UnpackReadLog(const ReadLogView& file) {
  // Rounds up to whole bytes, so 9 bits need 2. In 32 bits, adding 7 to a count near the maximum
  // would wrap to a tiny size.
  const u64 byteCount = (u64{file.bitCount} + 7) / 8;
  std::span<const u8> data = file.data;
  std::vector<u8> decoded;
  if (file.unpackedSize != 0) {
    std::optional<std::vector<u8>> unpacked = LzssCodec::Decode(data, file.unpackedSize);
    if (!unpacked) return std::nullopt;
    decoded = std::move(*unpacked);
    // The view now points into decoded, which is declared outside this block so that it lives
    // until the copy below.
    data = decoded;
  }
  // Too few bytes for the bit count is a failure, while surplus bytes are dropped.
  if (data.size() < byteCount) return std::nullopt;
  return std::vector<u8>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(byteCount));
}

std::vector<u8> ReadLogHeader(u32 bitCount, const PackedData& data) {
  std::vector<u8> out(kReadLogHeaderSize);
  std::memcpy(out.data(), kReadLogMagic, 4);
  WriteLe32(out.data() + 4, static_cast<u32>(data.bytes.size()));
  WriteLe32(out.data() + 8, data.unpackedSize);
  WriteLe32(out.data() + 12, bitCount);
  return out;
}

}  // namespace orb
