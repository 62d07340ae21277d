#pragma once

#include <optional>
#include <string>

#include "common/Types.h"

namespace orb {

class Arguments;

// The most bytes StringFormat writes, the terminator not counted.
constexpr u32 kStringFormatLimit = 1024;

// Formats the text at formatAddress by the rules of the platform's wvsprintf (docs/strings.md):
// each value is one 32-bit word of the argument block, taken from word firstValue on as the
// conversions ask for them; texts are script addresses. The result holds at most maxChars bytes;
// once it is full no further value is read. nullopt when an address was unusable (the fault has
// been raised).
//
// A conversion of a zero character puts a zero byte into the result, as the platform does; callers
// that hand the result on as a C string see it end there.
std::optional<std::string> FormatScriptText(Arguments& args, u32 formatAddress, u32 firstValue,
                                            u32 maxChars);

}  // namespace orb
