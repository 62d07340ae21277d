/*
 * Tests the display that runs without a window: fixed desktop figures, captures of the presented
 * frame, dialogs answered by rule, and an event loop driven from another thread. The fixture opens
 * a new display for each test and keeps a temporary folder for the captures. Pictures go from a
 * GraphicsSystem through PresentScreen into the display's Frame(), and Capture reads them back
 * from a PNG file. CountingEvents counts in atomics, because the loop's thread adds while the
 * test's thread polls.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "PngRead.h"
#include "graphics/SurfaceTable.h"
#include "platform/Display.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

class HeadlessDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's inside this string, so it has to be a writable buffer and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "orb-headless-XXXXXX").string();
    m_folder = mkdtemp(pattern.data());
    m_display = CreateHeadlessDisplay(m_answers);
    ASSERT_EQ(m_display->Open(DisplayOptions{}), DisplayOpenResult::Ok);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  // The capture as 0xRRGGBB pixels, empty when it failed.
  std::vector<u32> Capture(u32& width, u32& height) {
    fs::path path = m_folder / "capture.png";
    std::string error;
    if (!m_display->CaptureGameArea(path.string(), &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    ReadBackPng back;
    if (!ReadPngFile(path.string(), back)) return {};
    // Set once the file has been read back; after a failure the caller's values stay as they were.
    width = back.width;
    height = back.height;
    std::vector<u32> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const u8* p = back.rgba.data() + 4 * i;
      pixels[i] = (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
    }
    return pixels;
  }

  HeadlessAnswers m_answers;
  fs::path m_folder;
  std::unique_ptr<Display> m_display;
};

TEST_F(HeadlessDisplayTest, TheDesktopIsFixedAndThereIsNoInputOrWindowPlace) {
  DesktopInfo desktop;
  // A wrong value to start from, so the 1920 below must have been written by QueryDesktop.
  desktop.width = 1;
  ASSERT_TRUE(m_display->QueryDesktop(desktop));
  EXPECT_EQ(desktop.width, 1920);
  EXPECT_EQ(desktop.height, 1080);
  EXPECT_EQ(desktop.depth, 32u);
  EXPECT_FALSE(desktop.ctrlHeld);
  EXPECT_EQ(m_display->Input(), nullptr);
  s32 x = 0, y = 0;
  EXPECT_FALSE(m_display->WindowPosition(x, y));
  // Both modes take at once: a mode change never fails for want of a screen.
  m_display->SetFullScreen(true);
  EXPECT_TRUE(m_display->IsFullScreen());
  m_display->SetFullScreen(false);
  EXPECT_FALSE(m_display->IsFullScreen());
}

TEST_F(HeadlessDisplayTest, ACaptureIsThePresentedFrame) {
  u32 width = 0, height = 0;
  // Before anything is presented the game area is black, at the game's size.
  std::vector<u32> before = Capture(width, height);
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 480u);
  for (u32 pixel : before) ASSERT_EQ(pixel, 0u);

  GraphicsSystem graphics;
  ASSERT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
  Surface& screen = *graphics.Screen();
  screen.Fill(10, 20, 30, std::nullopt);
  PresentScreen(graphics, m_display->Frame());
  ASSERT_TRUE(screen.SetPixel(30, 30, 0x12, 0x34, 0x56));
  PresentScreen(graphics, m_display->Frame());
  // Drawn but not presented: not part of the picture yet.
  ASSERT_TRUE(screen.SetPixel(600, 400, 0xFF, 0xFF, 0xFF));
  std::vector<u32> after = Capture(width, height);
  ASSERT_EQ(after.size(), 640u * 480u);
  EXPECT_EQ(after[30 * 640 + 30], 0x123456u);
  // 10, 20, 30 in hexadecimal. The second presentation copied the one changed cell, so this also
  // shows that the frame keeps what earlier presentations put there.
  EXPECT_EQ(after[0], 0x0A141Eu);
  EXPECT_EQ(after[400 * 640 + 600], 0x0A141Eu);
  PresentScreen(graphics, m_display->Frame());
  EXPECT_EQ(Capture(width, height)[400 * 640 + 600], 0xFFFFFFu);
}

TEST_F(HeadlessDisplayTest, DialogsAreAnsweredByRuleBeforeOpenDialogReturns) {
  m_answers.yes = false;
  m_answers.suppressWarnings = true;
  // The display from SetUp was made with the default answers. This one is not opened, as
  // OpenDialog answers without that.
  m_display = CreateHeadlessDisplay(m_answers);
  struct Case {
    DialogKind kind;
    MessageButtons buttons;
    bool accepted, checked;
    const char* line;
  };
  // With yes set to false the YesNo requests are declined, while a box with just OK is accepted
  // regardless. suppressWarnings ticks the box for the Warning kind and leaves the others
  // unchecked. The Message kind prints no answer, even when it is declined.
  const Case cases[] = {
      {DialogKind::Message, MessageButtons::Ok, true, false, "[message] Title: Text\n"},
      {DialogKind::Message, MessageButtons::YesNo, false, false, "[message] Title: Text\n"},
      {DialogKind::Exit, MessageButtons::YesNo, false, false, "[dialog] Title: Text -> no\n"},
      {DialogKind::Warning, MessageButtons::Ok, true, true,
       "[dialog] Title: Text -> OK, not again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DialogRequest request;
    request.kind = c.kind;
    request.buttons = c.buttons;
    request.captionSjis = "Title";
    request.textSjis = "Text";
    bool answered = false;
    DialogAnswer answer;
    ::testing::internal::CaptureStdout();
    // The callback writes to locals of this pass, which works because it runs before OpenDialog
    // returns.
    m_display->OpenDialog(request, [&](const DialogAnswer& given) {
      answered = true;
      answer = given;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.accepted, c.accepted);
    EXPECT_EQ(answer.checked, c.checked);
  }
}

// Records what the loop reports, on the loop's thread.
class CountingEvents final : public DisplayEvents {
 public:
  void CloseRequested() override { ++closes; }
  void QuitRequested() override {}
  void MenuCommand(u32) override {}
  void ServiceCommands() override { ++services; }

  std::atomic<int> closes{0};
  std::atomic<int> services{0};
};

// Polls each millisecond and gives up after ten seconds, so an event that fails to come returns
// false instead of waiting forever. The steady clock keeps the limit unaffected by changes to the
// system time.
bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(HeadlessDisplayTest, TheLoopServesRequestsUntilTheEndNotice) {
  CountingEvents events;
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    m_display->RunEventLoop(events);
    ended = true;
  });
  // Nothing waits for the new thread to enter RunEventLoop, so ServiceCommands has to run
  // whichever of the two comes first.
  m_display->Wake();
  EXPECT_TRUE(WaitUntil([&] { return events.services > 0; }));
  m_display->RequestClose();
  EXPECT_TRUE(WaitUntil([&] { return events.closes == 1; }));
  // A close request is merely reported; the loop goes on until NotifyThreadEnded.
  EXPECT_FALSE(ended);
  m_display->NotifyThreadEnded();
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
  // The thread uses events and ended by reference, so it has to finish before they go out of
  // scope.
  loop.join();
  EXPECT_EQ(events.closes, 1);
  // A notice given before the loop starts ends it at once.
  m_display->RunEventLoop(events);
}

}  // namespace
}  // namespace orb
