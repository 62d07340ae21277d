// One input is a whole script set: a main module, a code module and a function library, loaded the
// way a game loads them and run for a bounded number of frames, so that module calls, jumps and
// library calls happen. Whatever the bytes are, every loader gives a result code and the machine a
// result or a fault.
//
// Input layout: the three files joined by the 8-byte separator kCut ("\nORBCUT\n"):
//   MAIN.SOB  kCut  SUB.SOB  kCut  FUNC_LIB.SOB
// Everything after the second separator (further separators included) is the library. A part left
// out (fewer separators) or empty is a file that does not exist, so "main only" and "no library"
// are inputs too. The main module names SUB in its module table to reach the code module.
// fuzz/pack-module-input joins three files this way; fuzz/seeds/module/ holds the seeds' sources.
//
// The loader reads MAIN's library and every called or jumped-to module through FileAccess, so the
// parts are written to a game folder of this process under /dev/shm (tmpfs; removed at exit, or by
// the next run when this one crashed), and the folder is emptied before each input: whatever a
// script wrote there is gone for the next one.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "common/Clock.h"
#include "resource/FileAccess.h"
#include "script/ScriptEngine.h"

namespace {

namespace fs = std::filesystem;
using namespace orb;

constexpr std::string_view kCut = "\nORBCUT\n";
constexpr int kMaxFrames = 8;
// Every run of the machine (one per frame, plus one after each module call, jump or return) gets
// kTransfersPerRun control transfers: enough for a few module calls and library loops, and a bound
// on the time an endless script takes.
constexpr u64 kTransfersPerRun = 5000;

constexpr std::string_view kFolderPrefix = "orb-fuzz-module-";

fs::path FolderBase() {
  const fs::path shm = "/dev/shm";
  std::error_code error;
  return fs::is_directory(shm, error) ? shm : fs::temp_directory_path();
}

fs::path GameFolder() {
  return FolderBase() / (std::string(kFolderPrefix) + std::to_string(getpid()));
}

// A run that crashed never got to remove its folder; the next one removes the folders of processes
// that are gone.
void RemoveStaleFolders() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(FolderBase(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + kFolderPrefix.size()));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
  }
}

struct World {
  World() : clock(CreateVirtualClock()), scopedClock(*clock), folder(GameFolder()) {
    RemoveStaleFolders();
    std::atexit([] {
      std::error_code error;
      fs::remove_all(GameFolder(), error);
    });
  }
  // A virtual clock: a script that waits takes no real time.
  std::unique_ptr<ProcessClock> clock;
  ScopedProcessClock scopedClock;
  fs::path folder;
  RunContext run;
};

void WritePart(const fs::path& path, std::string_view bytes) {
  if (bytes.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();  // the harness itself failed, not the engine
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  int cuts = 0;
  for (size_t cut; cuts < 2 && (cut = rest.find(kCut)) != std::string_view::npos; ++cuts) {
    parts[cuts] = rest.substr(0, cut);
    rest.remove_prefix(cut + kCut.size());
  }
  parts[cuts] = rest;

  const fs::path script = world->folder / "SCRIPT";
  std::error_code error;
  fs::remove_all(world->folder, error);
  fs::create_directories(script, error);
  if (error) std::abort();
  WritePart(script / "MAIN.SOB", parts[0]);
  WritePart(script / "SUB.SOB", parts[1]);
  WritePart(script / "FUNC_LIB.SOB", parts[2]);

  // A new FileAccess for every input, so no folder listing is remembered from the last one.
  FileAccess files(world->folder.string());
  // Script memory of its own for every input: what one input committed (a script may allocate up to
  // the arena's 4 GiB) is given back before the next, so the fuzzer's memory limit measures one
  // input, not the largest of all so far.
  ScriptMemory memory;
  ScriptEngine engine(memory, files, world->run, SystemFunctionTable());
  if (engine.LoadModule("MAIN") != ModuleLoadResult::Loaded) return 0;
  // Every run of the machine is bounded, so an endless loop ends the input instead of the fuzzer.
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    if (engine.StepBounded(kTransfersPerRun) != StepResult::FrameDone) break;
  }
  return 0;
}
