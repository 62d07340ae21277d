#include "app/GameRun.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "script/ScriptEngine.h"
#include "script/ScriptMemory.h"

namespace orb {
namespace {

// The runner's messages, exactly as the games' players know them.
constexpr const char* kCannotRunScript = "スクリプトを実行出来ません";
constexpr const char* kCannotOpenMain = "メインスクリプトを開けません";
constexpr const char* kInvalidMain = "メインスクリプトが不正です";
constexpr const char* kDebugScript = "デバッグモード用のスクリプトです";
constexpr const char* kInvalidScriptRun = "不正なスクリプトを実行しました";
constexpr const char* kJumpLoadFailed = "Jump命令でスクリプトのロードに失敗";
constexpr const char* kCallLoadFailed = "Call命令でスクリプトのロードに失敗";

// Until the configuration file is read, message boxes carry the program's name.
constexpr const char* kDefaultCaption = "Orb";

void Show(DialogHost& dialogs, const char* textUtf8) {
  std::string text = Utf8ToCp932(textUtf8).value_or(textUtf8);
  dialogs.ShowMessage(kDefaultCaption, text, MessageKind::Error, MessageButtons::Ok);
}

// A host folder as a game path: "/home/me/game" becomes "Z:\home\me\game\".
std::optional<std::string> HostFolderAsGamePath(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path.back() != '\\') path += '\\';
  return Utf8ToCp932(path);
}

}  // namespace

std::string FindDemoGame(const std::string& programPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path program = fs::canonical(fs::path(programPath), ec);
  if (ec) program = fs::path(programPath);
  fs::path dir = program.parent_path();
  for (const fs::path& candidate :
       {dir / ".." / "games" / "demo" / "game", dir / ".." / "share" / "orb" / "demo"}) {
    if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
  }
  return {};
}

ExitStatus RunGame(const CommandLine& commandLine, DialogHost& dialogs) {
  std::error_code ec;
  if (!std::filesystem::is_directory(commandLine.gameFolder, ec)) {
    std::fprintf(stderr, "orb: %s: no such game folder\n", commandLine.gameFolder.c_str());
    return ExitStatus::StartupFailure;
  }
  std::string gameFolder = std::filesystem::absolute(commandLine.gameFolder, ec).string();
  FileAccess files(gameFolder, commandLine.saveFolder);
  files.SetRunProgramConfirm([allow = commandLine.allowRunProgram](const auto&) { return allow; });
  if (commandLine.baseFolder) {
    std::optional<std::string> base = HostFolderAsGamePath(*commandLine.baseFolder);
    if (!base || !files.SetBaseFolder(*base)) {
      std::fprintf(stderr, "orb: /L%s: not a usable folder\n", commandLine.baseFolder->c_str());
      return ExitStatus::StartupFailure;
    }
  }

  ScriptMemory memory;
  auto engine = std::make_unique<ScriptEngine>(memory, files);
  if (!memory.IsUsable() || !engine->IsUsable()) {
    Show(dialogs, kCannotRunScript);
    return ExitStatus::StartupFailure;
  }
  switch (engine->LoadModule("MAIN")) {
    case ModuleLoadResult::Loaded:
      break;
    case ModuleLoadResult::CannotRead:
      Show(dialogs, kCannotOpenMain);
      return ExitStatus::StartupFailure;
    case ModuleLoadResult::Invalid:
      Show(dialogs, kInvalidMain);
      return ExitStatus::StartupFailure;
    case ModuleLoadResult::DebugScript:
      Show(dialogs, kDebugScript);
      return ExitStatus::StartupFailure;
  }

  // A plain frame loop: one Run per frame. The threaded runner with frame timing replaces it.
  u64 frame = 0;
  for (;;) {
    if (commandLine.maxFrames && frame >= *commandLine.maxFrames) {
      std::fprintf(stderr, "orb: stopped after %llu frames\n", static_cast<unsigned long long>(frame));
      return ExitStatus::ScriptEnded;
    }
    StepResult result = engine->Step();
    ++frame;
    switch (result) {
      case StepResult::FrameDone:
        continue;
      case StepResult::Ended:
        std::fprintf(stderr, "orb: the script ended after %llu frames\n",
                     static_cast<unsigned long long>(frame));
        return ExitStatus::ScriptEnded;
      case StepResult::InvalidScript:
        if (engine->HasFault()) {
          const MachineFault& fault = engine->Fault();
          std::fprintf(stderr, "orb: script fault: %s at 0x%08X (0x%08X)\n",
                       FaultKindName(fault.kind), fault.instruction, fault.address);
        }
        Show(dialogs, kInvalidScriptRun);
        return ExitStatus::ScriptFailure;
      case StepResult::JumpLoadFailed:
        Show(dialogs, kJumpLoadFailed);
        return ExitStatus::ScriptFailure;
      case StepResult::CallLoadFailed:
        Show(dialogs, kCallLoadFailed);
        return ExitStatus::ScriptFailure;
    }
  }
}

}  // namespace orb
