#include "app/MovieModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/movie/FfmpegModule.h"

namespace orb {
namespace {

struct LoadedModule {
  const FfmpegModule* module = nullptr;
  std::string error;
};

const LoadedModule& Module() {
  static LoadedModule loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path file =
        (ec ? std::filesystem::path(".") : exe.parent_path()) / kFfmpegModuleFile;
    // Kept loaded to the end of the process: its sources may outlive any one movie.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      loaded.error = "movie support cannot be loaded (" + file.string() + ": " +
                     (why ? why : "unknown error") + ")";
      return;
    }
    using Entry = const FfmpegModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kFfmpegModuleSymbol));
    const FfmpegModule* module = entry ? entry() : nullptr;
    if (!module || module->version != kFfmpegModuleVersion || !module->open) {
      loaded.error =
          "movie support cannot be loaded (" + file.string() + " is not this orb's movie module)";
      return;
    }
    loaded.module = module;
  });
  return loaded;
}

}  // namespace

MovieOpenResult OpenMovieThroughModule(const std::string& hostPath, const MovieSoundFormat& format,
                                       bool exactPictures) {
  const LoadedModule& loaded = Module();
  if (!loaded.module) return {nullptr, loaded.error};
  return loaded.module->open(hostPath, format, exactPictures);
}

}  // namespace orb
