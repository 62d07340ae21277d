#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Types.h"

namespace orb {

// Game text is Shift-JIS (code page 932). A byte in these ranges starts a two-byte character whose
// second byte must never be taken for a separator, a tag character or a line end.
constexpr bool IsSjisLeadByte(u8 c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Conversions at the edges of the program (file system, terminal, dialogs). Both fail on bytes
// that have no counterpart in the other encoding instead of guessing.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// For messages to people: never fails; undecodable bytes become U+FFFD.
std::string Cp932ToUtf8Lossy(std::string_view cp932);

}  // namespace orb
