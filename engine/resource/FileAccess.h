#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Types.h"

namespace orb {

// Game paths are Shift-JIS, at most kMaxPathBytes bytes, with '\' or '/' as separators, and look
// like Windows paths: a name with a colon is absolute ("Z:\home\me\game\SCRIPT\MAIN.SOB"). The host
// file system is reached through drive letters: Z: is the host root, as scripts that compose paths
// from GetBaseFolder expect a drive letter. Every component is matched case-insensitively.
constexpr size_t kMaxPathBytes = 259;

enum class FolderChoice : u8 { Base = 0, Alt = 1 };

class ArchiveIndexCache;

// Result of MakeFullPath.
enum class FullPathResult : u8 { Refused = 0, Unchanged = 1, Joined = 2 };

// The u32 result of ResourceBuffer::Load.
enum class LoadResult : u32 {
  Loaded = 0,
  NotFound = 1,         // not found, empty name, unusable path, or not a usable archive
  OutOfMemory = 2,
  ReadError = 3,        // read or seek error, or no archive member of that name
  DecodeFailed = 4,
};

enum class WriteMode : u8 { Replace, FailIfExists };

// What RunProgram asks before starting anything: the program and its arguments as they will be
// run (UTF-8). Answering false refuses the start.
using RunProgramConfirm = std::function<bool(const std::vector<std::string>& arguments)>;

// The file side of one game: the two search folders, the host mapping of game paths, and where
// writes go. Shared by every loading thread; all members are safe to call concurrently.
class FileAccess {
 public:
  // gameFolder: the host folder of the game (it becomes BaseFolder; its "Data" subfolder AltFolder).
  // writeFolder: where files are written; empty chooses the game folder when it is writable, else
  // a per-user folder under $XDG_DATA_HOME. Loads look in the write folder first.
  explicit FileAccess(const std::string& gameFolder, const std::string& writeFolder = {});
  ~FileAccess();

  std::string BaseFolder() const;
  std::string AltFolder() const;
  // Both return true on success. A relative path is resolved against the folder being set; a path
  // with a colon is taken as it is and cut after its last separator. SetAltFolder(nullopt) empties
  // AltFolder.
  bool SetBaseFolder(std::string_view path);
  bool SetAltFolder(std::optional<std::string_view> path);

  FullPathResult MakeFullPath(std::string& out, std::string_view name, FolderChoice folder) const;

  // The host path (UTF-8) of an existing file or folder for a full game path, matching every
  // component case-insensitively; nullopt when it does not exist or cannot be mapped. Looks into
  // the write folder first for paths under the game folder.
  std::optional<std::string> FindHostPath(std::string_view fullPath) const;

  // 0 absent, 1 under BaseFolder (or absolute), 2 under AltFolder. Wildcards * and ? match in the
  // last component.
  u32 FileExists(std::string_view name) const;

  struct FileTime {
    u32 year, month, day, hour, minute;
  };
  // The local last-write time of the first match under BaseFolder, else AltFolder.
  std::optional<FileTime> GetFileWriteTime(std::string_view name) const;

  // 0 started, 1 not started. The command line is split by the Windows rules and run without a
  // shell, and only after confirm() approves the exact arguments. Wait mode 1 waits for the end.
  u32 RunProgram(std::string_view commandLine, u32 waitMode);
  void SetRunProgramConfirm(RunProgramConfirm confirm);

  // The host folder that writes go to (UTF-8, ending without a separator).
  std::string WriteFolder() const;
  std::string GameFolder() const;

  // The host path a write of this full game path goes to, or nullopt when the path lies outside the
  // game folder (scripts may only write inside the game's own files) or cannot be mapped.
  std::optional<std::string> WriteHostPath(std::string_view fullPath) const;

  // Directory listings are cached; call after writing so a new file is seen at once.
  void ForgetCachedFolder(const std::string& hostFolder) const;

  // The decoded indexes of the game's archives, shared by every thread that loads through this
  // object. Its capacity comes from the settings (ArchiveCacheSize).
  ArchiveIndexCache& ArchiveCache() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A whole file read into one owned block. A value member or local of its user.
class ResourceBuffer {
 public:
  ResourceBuffer() = default;
  ~ResourceBuffer() { Release(); }
  ResourceBuffer(const ResourceBuffer&) = delete;
  ResourceBuffer& operator=(const ResourceBuffer&) = delete;

  // Loose file under BaseFolder, then its folder's archive, then the same under AltFolder.
  LoadResult Load(const FileAccess& files, const char* name);
  void Release();

  // 0 success, 1 failure. A null name opens nothing and succeeds. The file is written to a
  // temporary file that Release renames into place, so a crash never leaves half a file.
  u32 CreateForWrite(const FileAccess& files, const char* name, WriteMode mode);
  u32 Write(const void* bytes, u32 count);
  // Ends an open write as Release does and says whether the file is now in place: 0 when it is
  // (or no write was open), 1 when the target was left as it was (a Write failed, the data could
  // not be flushed, or FailIfExists found the target created in the meantime).
  [[nodiscard]] u32 FinishWrite();

  const u8* Data() const { return m_data; }
  u8* Data() { return m_data; }
  u32 Size() const { return m_size; }
  // The full game path of the loose file or archive that was opened; empty when nothing was found.
  const std::string& Path() const { return m_path; }
  // After a failed Load, what failed and why, in English and naming the host file or the archive
  // and its member ("/games/x/SCRIPT.OPK: member main.sob lies outside the file"); empty after a
  // successful one.
  const std::string& Failure() const { return m_failure; }
  // After a failed Load: the file simply is not there (no such file, or its archive holds no such
  // member), as opposed to one that is there and does not read. Optional files say nothing then.
  bool Absent() const { return m_absent; }
  // Hands the block over to the caller, leaving the buffer empty.
  std::unique_ptr<u8[]> TakeAllocation();

 private:
  std::unique_ptr<u8[]> m_allocation;
  u8* m_data = nullptr;
  u32 m_size = 0;
  std::string m_path;
  std::string m_failure;
  bool m_absent = false;
  // Open write: the temporary file, its descriptor and where it goes when finished.
  std::unique_ptr<AtomicFile> m_writer;
  const FileAccess* m_writeFiles = nullptr;
};

}  // namespace orb
