#include <atomic>
#include <vector>

#include "platform/Display.h"
#include "platform/PngFile.h"

namespace orb {
namespace {

// The display of a headless run, in the way of a dummy video driver: the presented frame lives in
// memory and is what a capture writes, the desktop is fixed, dialogs are printed and answered by
// rule, and there is no window, menu bar or pointer to show. Everything but RunEventLoop may be
// called from any thread: a headless run handles its commands on the sender's own thread.
class HeadlessDisplay final : public Display {
 public:
  explicit HeadlessDisplay(const HeadlessAnswers& answers) : m_dialogs(answers) {}

  // The headless desktop is a fixed 1920 x 1080 at 32 bits, so runs repeat on any machine.
  bool QueryDesktop(DesktopInfo& desktop) override {
    desktop = DesktopInfo{};
    return true;
  }
  DisplayOpenResult Open(const DisplayOptions& options) override {
    m_gameWidth = options.gameWidth;
    m_gameHeight = options.gameHeight;
    m_fullScreen.store(options.fullScreen, std::memory_order_release);
    return DisplayOpenResult::Ok;
  }
  std::string LastError() const override { return {}; }
  PresentedFrame& Frame() override { return m_frame; }
  void RunEventLoop(DisplayEvents& events) override;
  void RequestClose() override {
    m_closeRequested.store(true, std::memory_order_release);
    m_wake.Set();
  }
  void RequestQuit() override {
    m_quitRequested.store(true, std::memory_order_release);
    m_wake.Set();
  }
  void NotifyThreadEnded() override {
    m_threadEnded.store(true, std::memory_order_release);
    m_wake.Set();
  }
  // Either mode is in effect at once: there is no screen to switch.
  void SetFullScreen(bool fullScreen) override {
    m_fullScreen.store(fullScreen, std::memory_order_release);
  }
  bool IsFullScreen() const override { return m_fullScreen.load(std::memory_order_acquire); }
  void SetScaleFilter(ScaleFilter) override {}
  void SetMenuItemEnabled(u32, bool) override {}
  void SetMenuItemText(u32, const std::string&) override {}
  void Wake() override { m_wake.Set(); }
  void Raise() override {}
  // No place on a desktop: the stored window position stays as it was.
  bool WindowPosition(s32&, s32&) const override { return false; }
  void SetMaximizable(bool) override {}
  void SetAcceptDrops(bool) override {}
  // Answered at once, on the calling thread, and printed as one line.
  void OpenDialog(const DialogRequest& request,
                  std::function<void(const DialogAnswer&)> done) override {
    DialogAnswer answer = m_dialogs.Run(request);
    if (done) done(answer);
  }
  bool CaptureGameArea(const std::string& pngPath, std::string* error) override;

 private:
  PresentedFrame m_frame;
  HeadlessDialogHost m_dialogs;
  SyncEvent m_wake;
  s32 m_gameWidth = 640;
  s32 m_gameHeight = 480;
  std::atomic<bool> m_fullScreen{false};
  std::atomic<bool> m_closeRequested{false};
  std::atomic<bool> m_quitRequested{false};
  std::atomic<bool> m_threadEnded{false};
};

void HeadlessDisplay::RunEventLoop(DisplayEvents& events) {
  // Nothing arrives from a desktop: the loop only serves what other threads ask for, the last of it
  // the script thread's end notice.
  while (!m_threadEnded.load(std::memory_order_acquire)) {
    (void)m_wake.Wait(0);
    if (m_threadEnded.load(std::memory_order_acquire)) break;
    if (m_quitRequested.exchange(false, std::memory_order_acq_rel)) events.QuitRequested();
    if (m_closeRequested.exchange(false, std::memory_order_acq_rel)) events.CloseRequested();
    events.ServiceCommands();
  }
}

bool HeadlessDisplay::CaptureGameArea(const std::string& pngPath, std::string* error) {
  bool read = false, written = false;
  m_frame.ReadAll([&](const u32* pixels, s32 pitch, s32 width, s32 height) {
    if (width <= 0 || height <= 0) return;
    read = true;
    written = WriteFramePng(pixels, pitch, width, height, pngPath, error);
  });
  if (read) return written;
  // Nothing presented yet: the game area is as black as a new window's.
  if (m_gameWidth <= 0 || m_gameHeight <= 0) {
    if (error) *error = "the game area is empty";
    return false;
  }
  std::vector<u32> black(static_cast<size_t>(m_gameWidth) * static_cast<size_t>(m_gameHeight), 0);
  return WriteFramePng(black.data(), m_gameWidth, m_gameWidth, m_gameHeight, pngPath, error);
}

}  // namespace

std::unique_ptr<Display> CreateHeadlessDisplay(const HeadlessAnswers& answers) {
  return std::make_unique<HeadlessDisplay>(answers);
}

}  // namespace orb
