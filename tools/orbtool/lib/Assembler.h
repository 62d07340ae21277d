#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Types.h"

namespace orb {

// The largest source file the assembler reads, the main file or an included one. Generous for
// any real source, and it keeps a mistaken .include of a huge file from filling memory.
inline constexpr u64 kMaxSourceFileSize = u64{64} << 20;

struct AssembleOptions {
  // Folders searched for ".include" files after the including file's own folder.
  std::vector<std::string> includeDirs;
  // Constants defined before the first line, as if by ".equ NAME VALUE".
  std::vector<std::pair<std::string, s64>> defines;
  // Reads an included file; empty means the real file system. Tests hand in their own files.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  // Files larger than this, the main source included, are refused.
  u64 maxFileSize = kMaxSourceFileSize;
};

enum class SourceReadError : u8 {
  None,
  Missing,     // no such file
  Unreadable,  // exists but cannot be opened or read
  Folder,      // a folder
  NotRegular,  // a device, pipe or socket, which may never end
  TooLarge,    // larger than the limit
};

struct SourceFile {
  std::string text;
  SourceReadError error = SourceReadError::None;
  std::string what;  // for an error: "PATH is a folder, not a source file" and the like
};

// Reads a source file for the assembler: a regular file of at most maxSize bytes. Devices and
// pipes are refused before a byte is read, so /dev/zero cannot keep the assembler busy.
[[nodiscard]] SourceFile ReadSourceFile(const std::string& path, u64 maxSize);

struct AssembleResult {
  std::vector<u8> bytes;            // the module file; empty when there are errors
  std::vector<std::string> errors;  // "FILE:LINE:COL: what is wrong", in source order
  // For a library: ".libsym NAME OFFSET" for each of its labels, an include file for the modules
  // that call it.
  std::string librarySymbols;
  bool Ok() const { return errors.empty(); }
};

// Assembles one source file (UTF-8) into one module file. fileName is used in messages and to
// find the files the source includes.
[[nodiscard]] AssembleResult Assemble(std::string_view sourceUtf8, const std::string& fileName,
                                      const AssembleOptions& options);

}  // namespace orb
