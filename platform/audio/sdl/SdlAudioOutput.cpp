#include "platform/audio/sdl/SdlAudioOutput.h"

#include <SDL.h>

#include <cstdio>
#include <mutex>

namespace orb {
namespace {

// The SDL device and the mixer it pulls from. Shared by the output and the devices it opened, so
// whichever goes last closes SDL's device, and the callback never outlives the mixer.
class SdlStream {
 public:
  SdlStream(MixSink* sink, const SdlAudioOptions& options)
      : m_options(options), m_mixer(options.rate, MixPacing::Pulled, sink) {}
  ~SdlStream() {
    std::lock_guard hold(m_lock);
    CloseLocked();
    QuitLocked();
  }

  SoftwareMixer& Mixer() { return m_mixer; }

  // The SDL device is open while at least one of our devices is. SDL's audio subsystem stays up
  // from the first use to the output's end: taking it down joins SDL's device-watching thread,
  // which may sleep for 100 ms, and the game closes and opens its device (a movie does) often.
  bool Acquire() {
    std::lock_guard hold(m_lock);
    if (m_users > 0) {
      ++m_users;
      return true;
    }
    if (!m_subsystem) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Report("SDL audio cannot start");
        return false;
      }
      m_subsystem = true;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(m_options.rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = m_options.callbackFrames;
    want.callback = &SdlStream::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes, so the mix stays at our
    // rate and layout.
    m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_id == 0) {
      Report("no sound device can be opened");
      return false;
    }
    SDL_PauseAudioDevice(m_id, 0);
    m_users = 1;
    return true;
  }

  void Release() {
    std::lock_guard hold(m_lock);
    if (m_users > 0 && --m_users == 0) CloseLocked();
  }

  // Ends the sound now (the output is going away), even while devices remain.
  void Shutdown() {
    std::lock_guard hold(m_lock);
    CloseLocked();
    QuitLocked();
  }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlStream*>(userdata);
    self->m_mixer.Render(reinterpret_cast<s16*>(stream), static_cast<u32>(bytes) / 4);
  }

  void CloseLocked() {
    if (m_id == 0) return;
    // Waits for a running callback to return.
    SDL_CloseAudioDevice(m_id);
    m_id = 0;
    m_users = 0;
  }
  void QuitLocked() {
    if (!m_subsystem) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_subsystem = false;
  }

  void Report(const char* what) {
    if (m_reported) return;
    m_reported = true;
    std::fprintf(stderr, "orb: %s: %s; the game plays without sound\n", what, SDL_GetError());
  }

  const SdlAudioOptions m_options;
  SoftwareMixer m_mixer;
  std::mutex m_lock;  // guards the device's opening and closing
  SDL_AudioDeviceID m_id = 0;
  u32 m_users = 0;
  bool m_subsystem = false;  // SDL_INIT_AUDIO is ours to quit
  bool m_reported = false;
};

class SdlAudioOutput final : public AudioOutput {
 public:
  SdlAudioOutput(MixSink* sink, const SdlAudioOptions& options)
      : m_stream(std::make_shared<SdlStream>(sink, options)) {}
  ~SdlAudioOutput() override {
    // The sink belongs to the run and may go right after the output; nothing reaches it after
    // this.
    m_stream->Shutdown();
    m_stream->Mixer().DetachSink();
  }

  std::unique_ptr<AudioDevice> OpenDevice() override { return OpenLineDevice(OutputLine::Wave); }
  std::unique_ptr<AudioDevice> OpenLineDevice(OutputLine line) override {
    if (line == OutputLine::Main || !m_stream->Acquire()) return nullptr;
    std::shared_ptr<SdlStream> stream = m_stream;
    return m_stream->Mixer().OpenDevice(line, [stream] { stream->Release(); });
  }
  void SetLineGain(OutputLine line, u32 gain) override { m_stream->Mixer().SetLineGain(line, gain); }

 private:
  std::shared_ptr<SdlStream> m_stream;
};

}  // namespace

std::unique_ptr<AudioOutput> CreateSdlAudioOutput(MixSink* sink, const SdlAudioOptions& options) {
  return std::make_unique<SdlAudioOutput>(sink, options);
}

}  // namespace orb
