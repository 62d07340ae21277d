#pragma once

#include <span>
#include <string>

#include "common/Types.h"

namespace orb {

// Temporary files start with this, so a folder listing can tell them from real files.
inline constexpr const char* kAtomicTempPrefix = ".orbtmp-";

// How a committed file meets a file already at its path.
enum class ReplaceMode : u8 {
  Replace,       // the new file takes its place (keeping its permission bits)
  FailIfExists,  // the commit fails when a file is there, even one made after Begin
};

// A file written beside its target and renamed into place when complete: a reader, or a crash at
// any moment, sees either the old file whole or the new one whole. The data is flushed to disk
// before the rename and the folder after it, so the new file survives a power cut once Commit has
// succeeded. A writer destroyed without a successful Commit removes its temporary file; one that a
// killed process left behind is locked by nobody, which is how RemoveStaleTemporaryFiles knows it.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { Abandon(); }

  // Creates the temporary file in the target's folder (which must exist), with permissions (less
  // the umask) unless it replaces a file, whose permissions it keeps. False, with errno set, when
  // it cannot be made.
  [[nodiscard]] bool Begin(const std::string& target, ReplaceMode mode = ReplaceMode::Replace,
                           u32 permissions = 0666);
  // The same in an open folder: the temporary file and the target are named relative to folderFd
  // (which the writer duplicates), so nothing on the way to the folder is looked up again.
  // displayPath is what Target() reports. A target that exists and is not a regular file (a link,
  // a folder) is refused with EEXIST.
  [[nodiscard]] bool BeginIn(int folderFd, const std::string& name, const std::string& displayPath,
                             ReplaceMode mode = ReplaceMode::Replace, u32 permissions = 0666);
  // Appends bytes; a failed write makes Commit fail, so the target never loses them silently.
  bool Write(const void* bytes, size_t count);
  bool Write(std::span<const u8> bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes, closes and renames into place. False (errno set) leaves the target as it was.
  [[nodiscard]] bool Commit();
  // Drops the temporary file; the target is left as it was.
  void Abandon();

  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Target() const { return m_target; }
  // The descriptor of the temporary file, for writers that hand it to a library.
  int Descriptor() const { return m_fd; }

 private:
  enum class TargetKinds : u8 { Any, RegularOnly };
  bool Start(int folderFd, const std::string& name, const std::string& displayPath,
             ReplaceMode mode, u32 permissions, TargetKinds kinds);
  void CloseFolder();

  int m_fd = -1;
  int m_folderFd = -1;
  bool m_failed = false;
  ReplaceMode m_mode = ReplaceMode::Replace;
  std::string m_temp;  // names inside the folder
  std::string m_name;
  std::string m_target;
};

// Writes bytes as the whole file at path, atomically as above. On failure error (when given) says
// what went wrong, naming the file.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::span<const u8> bytes,
                                       std::string* error = nullptr,
                                       ReplaceMode mode = ReplaceMode::Replace,
                                       u32 permissions = 0666);

// Removes the temporary files that writers killed mid-write left in folder and its subfolders (as
// deep as depth): only files of AtomicFile's naming, only regular ones, and only ones that no live
// writer holds. Links are not followed. Gives how many were removed.
u32 RemoveStaleTemporaryFiles(const std::string& folder, u32 depth = 8);

// The folder part of a host path ("." for a bare name).
std::string FolderOfPath(const std::string& path);

}  // namespace orb
