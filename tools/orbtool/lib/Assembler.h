#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Types.h"

namespace orb {

struct AssembleOptions {
  // Folders searched for ".include" files after the including file's own folder.
  std::vector<std::string> includeDirs;
  // Constants defined before the first line, as if by ".equ NAME VALUE".
  std::vector<std::pair<std::string, s64>> defines;
  // Reads an included file; empty means the real file system. Tests hand in their own files.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
};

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
