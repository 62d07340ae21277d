#pragma once

// The --audio-out file: a RIFF WAVE of 16-bit stereo PCM at the mixer's rate holding every frame
// the mixer made. It is written beside its name and renamed into place when the run ends, so a
// crash leaves the old file (or none), never a broken one.

#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Types.h"
#include "platform/audio/SoftwareMixer.h"

namespace orb {

class WavFileWriter final : public MixSink {
 public:
  // The largest data chunk a RIFF size can describe, in whole frames: about 6.7 hours at 44.1 kHz.
  static constexpr u32 kMaxDataBytes = 0xFFFFFFFFu - 36u - 3u;

  WavFileWriter() = default;

  // Starts the file at path; false with error naming the file when it cannot be made.
  [[nodiscard]] bool Begin(const std::string& path, u32 rate, std::string& error);
  void Write(const s16* frames, u32 count) override;
  // Completes the header and puts the file in place; false with error when that fails (the
  // target is then left as it was).
  [[nodiscard]] bool Finish(std::string& error);

  // Frames that did not fit in the file and were left out.
  u64 DroppedFrames() const { return m_dropped; }

 private:
  bool Flush();

  AtomicFile m_file;
  std::string m_path;
  u32 m_rate = 0;
  u32 m_dataBytes = 0;
  u64 m_dropped = 0;
  std::vector<u8> m_pending;
};

}  // namespace orb
