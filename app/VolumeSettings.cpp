#include "app/VolumeSettings.h"

namespace orb {

ProcessMixer MakeProcessMixer(const std::string& settingsFolder) {
  auto hardware = std::make_unique<ProgramMixer>(
      settingsFolder.empty() ? std::string() : settingsFolder + "/" + kOutputLinesFileName);
  ProcessMixer made;
  made.lines = hardware.get();
  made.mixer = std::make_unique<VolumeMixer>(std::move(hardware));
  return made;
}

}  // namespace orb
