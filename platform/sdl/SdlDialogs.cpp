#include "platform/sdl/SdlDialogs.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/Encoding.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"
#include "platform/Display.h"
#include "platform/sdl/SdlRenderers.h"

namespace orb {
namespace {

// The labels of the shell's dialogs, as the game's players know them.
constexpr const char* kYes = "はい";
constexpr const char* kNo = "いいえ";
constexpr const char* kOk = "OK";
constexpr const char* kCancel = "キャンセル";
constexpr const char* kScreenModeGroup = "ﾌﾙｽｸﾘｰﾝﾓｰﾄﾞ";
constexpr const char* kScreenModeCancel = "ｷｬﾝｾﾙ";
constexpr const char* kNotAgain = "今後、このメッセージを表示しない";
// The screen-mode radio buttons in ScreenChoice order.
constexpr const char* kChoiceLabels[] = {"HighColor(16bit)", "TrueColor(24bit)", "TrueColor(32bit)",
                                         "ｳｨﾝﾄﾞｳﾓｰﾄﾞ"};
constexpr int kChoiceCount = 4;

// Long messages wrap as a message box's would, inside a 640-pixel window.
constexpr float kWrapWidth = 520.0f;
constexpr float kButtonWidth = 96.0f;
// Where the exit question puts the cursor, from its centre.
constexpr float kExitCursorDx = -25.0f;
constexpr float kExitCursorDy = 25.0f;
// And the version dialog's.
constexpr float kVersionCursorDx = 15.0f;
constexpr float kVersionCursorDy = 45.0f;
// The text input's width when the script gives none.
constexpr float kTextInputWidth = 320.0f;

// The usual places of a Japanese face; ImGui's default font has Latin only.
constexpr const char* kDialogFonts[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
    "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
    "/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf",
};
constexpr float kDialogFontSize = 15.0f;

std::string DialogText(const std::string& sjis) {
  std::string utf8 = Cp932ToUtf8Lossy(sjis);
  utf8.erase(std::remove(utf8.begin(), utf8.end(), '\r'), utf8.end());
  return utf8;
}

// A row of buttons centred in the dialog; the index of the one clicked, or -1.
int ButtonRow(std::initializer_list<const char*> labels) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float total = 0.0f;
  for (const char* label : labels) {
    total += std::max(kButtonWidth, ImGui::CalcTextSize(label).x + style.FramePadding.x * 2.0f);
  }
  total += style.ItemSpacing.x * static_cast<float>(labels.size() - 1);
  float available = ImGui::GetContentRegionAvail().x;
  if (available > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - total) / 2.0f);
  int clicked = -1;
  int index = 0;
  for (const char* label : labels) {
    if (index > 0) ImGui::SameLine();
    float width =
        std::max(kButtonWidth, ImGui::CalcTextSize(label).x + style.FramePadding.x * 2.0f);
    if (ImGui::Button(label, ImVec2(width, 0.0f))) clicked = index;
    ++index;
  }
  return clicked;
}

// The message's icon as a small round marker before the text.
void IconMarker(MessageKind kind) {
  const char* glyph = nullptr;
  ImU32 colour = 0;
  switch (kind) {
    case MessageKind::None:
      return;
    case MessageKind::Warning:
      glyph = "!";
      colour = IM_COL32(222, 160, 0, 255);
      break;
    case MessageKind::Information:
      glyph = "i";
      colour = IM_COL32(40, 110, 210, 255);
      break;
    case MessageKind::Question:
      glyph = "?";
      colour = IM_COL32(40, 110, 210, 255);
      break;
    case MessageKind::Error:
      glyph = "×";
      colour = IM_COL32(200, 40, 40, 255);
      break;
  }
  if (!glyph) return;  // a kind the game made up shows no icon
  float size = ImGui::GetFontSize() * 1.6f;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 centre(origin.x + size / 2.0f, origin.y + size / 2.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, size / 2.0f, colour);
  ImVec2 glyphSize = ImGui::CalcTextSize(glyph);
  draw->AddText(ImVec2(centre.x - glyphSize.x / 2.0f, centre.y - glyphSize.y / 2.0f),
                IM_COL32(255, 255, 255, 255), glyph);
  ImGui::Dummy(ImVec2(size, size));
  ImGui::SameLine();
}

void WrappedText(const std::string& text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrapWidth);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
}

}  // namespace

int ButtonRowOf(std::initializer_list<const char*> labels) {
  return ButtonRow(labels);
}

DialogFont::DialogFont() {
  // Basic Latin and Latin-1, as ImGui's default range; built without an ImGui context.
  static const ImWchar kLatin[] = {0x0020, 0x00FF, 0};
  m_chars.AddRanges(kLatin);
  for (const char* label :
       {kYes, kNo, kOk, kCancel, kScreenModeGroup, kScreenModeCancel, kNotAgain, "×"}) {
    m_chars.AddText(label);
  }
  for (const char* label : kChoiceLabels) m_chars.AddText(label);
  m_chars.AddText(kSystemInfoCaption);
  for (const char* label : kSystemInfoLabels) m_chars.AddText(label);
  for (const char* label : kEnvironmentBoxLabels) m_chars.AddText(label);
  for (const char* label : {kEnvironmentTitle, kFontTitle, kFontText, kAntiAliasLabel,
                            kTextInputTitle, kNotShiftJisHint, kSoundGroup}) {
    m_chars.AddText(label);
  }
}

DialogFont::~DialogFont() {
  if (m_face) munmap(m_face, m_faceSize);
}

bool DialogFont::AddText(const std::string& utf8) {
  ImFontGlyphRangesBuilder text;
  text.AddText(utf8.c_str(), utf8.c_str() + utf8.size());
  bool added = false;
  for (int word = 0; word < text.UsedChars.Size && word < m_chars.UsedChars.Size; ++word) {
    if (text.UsedChars[word] & ~m_chars.UsedChars[word]) {
      m_chars.UsedChars[word] |= text.UsedChars[word];
      added = true;
    }
  }
  m_pending = m_pending || added;
  return added;
}

bool DialogFont::AddRequest(const DialogRequest& request) {
  bool added = AddText(DialogText(request.captionSjis));
  added = AddText(DialogText(request.textSjis)) || added;
  // Every text the settings dialogs may show: the faces, the version lines, the initial text.
  for (const std::string& face : request.font.facesSjis) added = AddText(DialogText(face)) || added;
  for (const std::string& line : request.version.infoLinesSjis) {
    added = AddText(DialogText(line)) || added;
  }
  added = AddText(DialogText(request.textInput.promptSjis)) || added;
  added = AddText(DialogText(request.textInput.initialSjis)) || added;
  if (request.kind == DialogKind::SystemInfo) {
    for (const std::string& value : request.systemInfo.valuesUtf8) added = AddText(value) || added;
  }
  if (request.kind == DialogKind::Volume) {
    for (const std::string& name : request.volume.view.listNames) {
      added = AddText(DialogText(name)) || added;
    }
    for (const char* label : VolumeDialogLabels()) added = AddText(label) || added;
  }
  return added;
}

void DialogFont::MapFace() {
  m_faceTried = true;
  for (const char* path : kDialogFonts) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    void* face = MAP_FAILED;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      face = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (face != MAP_FAILED) {
      m_face = face;
      m_faceSize = static_cast<size_t>(info.st_size);
      return;
    }
  }
}

void DialogFont::Build() {
  ImGuiIO& io = ImGui::GetIO();
  if (!m_faceTried) MapFace();
  io.Fonts->Clear();
  m_ranges.clear();
  m_chars.BuildRanges(&m_ranges);
  bool added = false;
  if (m_face && m_faceSize <= static_cast<size_t>(INT32_MAX)) {
    ImFontConfig config;
    // The mapping is ours; stb_truetype only reads it.
    config.FontDataOwnedByAtlas = false;
    added = io.Fonts->AddFontFromMemoryTTF(m_face, static_cast<int>(m_faceSize), kDialogFontSize,
                                           &config, m_ranges.Data) != nullptr;
  }
  if (!added) io.Fonts->AddFontDefault();
  // A font has its size only once the atlas is built, and the menu height is taken from it.
  io.Fonts->Build();
  m_pending = false;
}

DialogKey DialogKeyFromSdl(s32 sdlKeycode, u16 sdlModifiers) {
  switch (sdlKeycode) {
    case SDLK_TAB:
      return (sdlModifiers & KMOD_SHIFT) != 0 ? DialogKey::BackTab : DialogKey::Tab;
    case SDLK_SPACE:
      return DialogKey::Space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return DialogKey::Accept;
    case SDLK_ESCAPE:
      return DialogKey::Cancel;
    case SDLK_y:
      return DialogKey::Yes;
    case SDLK_n:
      return DialogKey::No;
    case SDLK_UP:
    case SDLK_LEFT:
      return DialogKey::Previous;
    case SDLK_DOWN:
    case SDLK_RIGHT:
      return DialogKey::Next;
    case SDLK_PAGEUP:
      return DialogKey::PagePrevious;
    case SDLK_PAGEDOWN:
      return DialogKey::PageNext;
    default:
      return DialogKey::None;
  }
}

ImGuiDialog::ImGuiDialog(const DialogRequest& request, u32 serial)
    : m_request(request),
      m_id("###orb-dialog-" + std::to_string(serial)),
      m_title(DialogText(request.captionSjis) + m_id),
      m_text(DialogText(request.textSjis)),
      m_choice(static_cast<int>(request.initialChoice)) {
  if (m_choice < 0 || m_choice >= kChoiceCount) m_choice = static_cast<int>(ScreenChoice::Window);
  if (request.kind == DialogKind::Volume) m_volume.emplace(request.volume);
  // A checked button the player may not pick gives way to the first one allowed.
  if (request.kind == DialogKind::ScreenMode && !ChoiceAllowed(m_choice)) {
    for (int choice = 0; choice < kChoiceCount; ++choice) {
      if (ChoiceAllowed(choice)) {
        m_choice = choice;
        break;
      }
    }
  }
  InitSettingsDialog();
}

bool ImGuiDialog::ChoiceAllowed(int choice) const {
  return (m_request.disabledChoices & (1u << choice)) == 0;
}

void ImGuiDialog::StepChoice(int step) {
  for (int next = m_choice + step; next >= 0 && next < kChoiceCount; next += step) {
    if (ChoiceAllowed(next)) {
      m_choice = next;
      return;
    }
  }
}

DialogAnswer ImGuiDialog::CancelAnswer() const {
  DialogAnswer answer;
  switch (m_request.kind) {
    case DialogKind::Message:
      // A box with only OK closes with OK, as Escape does on it.
      answer.accepted = m_request.buttons == MessageButtons::Ok;
      break;
    case DialogKind::ScreenMode:
      answer.choice = m_request.initialChoice;
      break;
    case DialogKind::Exit:
      break;
    case DialogKind::Warning:
      answer.accepted = true;
      answer.checked = m_checked;
      break;
    case DialogKind::SystemInfo:
      answer.accepted = true;  // it has only OK
      break;
    case DialogKind::Volume:
      // Closing keeps every change: the answer is the state it closed with.
      answer.accepted = true;
      if (m_volume) answer.volume = m_volume->View();
      break;
    case DialogKind::Environment:
    case DialogKind::Font:
      break;
    case DialogKind::Version:
      answer.accepted = true;
      break;
    case DialogKind::TextInput:
      // Closed without OK (the window went): no text.
      answer.edited.textSjis = std::string();
      break;
  }
  return answer;
}

bool ImGuiDialog::TakeCursorTarget(s32& x, s32& y) {
  if (!m_cursorPending) return false;
  m_cursorPending = false;
  x = m_cursorX;
  y = m_cursorY;
  return true;
}

std::optional<DialogAnswer> ImGuiDialog::Draw(DialogKey key, const DialogPlacement& placement) {
  if (!ImGui::IsPopupOpen(m_id.c_str())) ImGui::OpenPopup(m_id.c_str());
  float offsetY = m_request.kind == DialogKind::Exit ? -placement.menuInView : 0.0f;
  if (m_request.kind == DialogKind::Version) offsetY = -placement.fullScreenMenu;
  if (m_request.kind == DialogKind::SystemInfo && m_request.fullScreen) {
    offsetY = -placement.menuHeight;
  }
  const TextInputDialog& input = m_request.textInput;
  bool placed = m_request.kind == DialogKind::TextInput && input.x >= 0 && input.y >= 0;
  if (placed) {
    // Where the script put it, but whole inside the window: a dialog beyond its edge could not be
    // answered, since it cannot be moved.
    ImVec2 view = ImGui::GetMainViewport()->Size;
    float x = placement.clientLeft + static_cast<float>(input.x);
    float y = placement.clientTop + static_cast<float>(input.y);
    x = std::max(0.0f, std::min(x, view.x - m_width));
    y = std::max(0.0f, std::min(y, view.y - m_height));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  } else {
    ImGui::SetNextWindowPos(ImVec2(placement.centreX, placement.centreY + offsetY),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (m_request.kind == DialogKind::TextInput) {
    // The width the script asked for, or the dialog's own; the height follows the contents.
    float width = input.width > 0 ? static_cast<float>(input.width) : kTextInputWidth;
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Always);
    flags &= ~ImGuiWindowFlags_AlwaysAutoResize;
  }
  std::optional<DialogAnswer> answer;
  if (!ImGui::BeginPopupModal(m_title.c_str(), nullptr, flags)) return answer;
  switch (m_request.kind) {
    case DialogKind::Message:
      answer = DrawMessage(key);
      break;
    case DialogKind::ScreenMode:
      answer = DrawScreenMode(key);
      break;
    case DialogKind::Exit:
      answer = DrawExit(key);
      break;
    case DialogKind::Warning:
      answer = DrawWarning(key);
      break;
    case DialogKind::SystemInfo:
      answer = DrawSystemInfo(key);
      break;
    case DialogKind::Volume:
      answer = DrawVolume(key);
      break;
    case DialogKind::Environment:
      answer = DrawEnvironment(key);
      break;
    case DialogKind::Font:
      answer = DrawFont(key);
      break;
    case DialogKind::Version:
      answer = DrawVersion(key);
      break;
    case DialogKind::TextInput:
      answer = DrawTextInput(key);
      break;
  }
  m_width = ImGui::GetWindowSize().x;
  m_height = ImGui::GetWindowSize().y;
  // An auto-sized window has its size from its second frame on; only then is its centre known.
  if (++m_framesShown >= 3 && m_request.moveCursor && !m_cursorDone) {
    m_cursorDone = true;
    ImVec2 pos = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    float x = pos.x + size.x / 2.0f, y = pos.y + size.y / 2.0f;
    if (m_request.kind == DialogKind::Exit) {
      x += kExitCursorDx;
      y += kExitCursorDy;
    }
    if (m_request.kind == DialogKind::Version) {
      x += kVersionCursorDx;
      y += kVersionCursorDy;
    }
    // 112 puts it on its OK button.
    if (m_request.kind == DialogKind::SystemInfo) {
      x = m_okCentreX;
      y = m_okCentreY;
    }
    // Only the screen-mode, exit, version and system information dialogs place the cursor.
    if (m_request.kind == DialogKind::ScreenMode || m_request.kind == DialogKind::Exit ||
        m_request.kind == DialogKind::Version || m_request.kind == DialogKind::SystemInfo) {
      m_cursorPending = true;
      m_cursorX = static_cast<s32>(x);
      m_cursorY = static_cast<s32>(y);
    }
  }
  if (answer) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return answer;
}

std::optional<DialogAnswer> ImGuiDialog::DrawMessage(DialogKey key) {
  IconMarker(m_request.icon);
  WrappedText(m_text);
  ImGui::Spacing();
  DialogAnswer answer;
  switch (m_request.buttons) {
    case MessageButtons::Ok:
      if (ButtonRow({kOk}) == 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
        answer.accepted = true;
        return answer;
      }
      break;
    case MessageButtons::YesNo: {
      int clicked = ButtonRow({kYes, kNo});
      if (clicked >= 0 || key == DialogKey::Accept || key == DialogKey::Yes ||
          key == DialogKey::Cancel || key == DialogKey::No) {
        answer.accepted =
            clicked == 0 || (clicked < 0 && (key == DialogKey::Accept || key == DialogKey::Yes));
        return answer;
      }
      break;
    }
    case MessageButtons::OkCancel: {
      int clicked = ButtonRow({kOk, kCancel});
      if (clicked >= 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
        answer.accepted = clicked == 0 || (clicked < 0 && key == DialogKey::Accept);
        return answer;
      }
      break;
    }
  }
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawScreenMode(DialogKey key) {
  if (key == DialogKey::Previous) StepChoice(-1);
  if (key == DialogKey::Next) StepChoice(1);
  auto radio = [this](int choice) {
    ImGui::BeginDisabled(!ChoiceAllowed(choice));
    if (ImGui::RadioButton(kChoiceLabels[choice], m_choice == choice)) m_choice = choice;
    ImGui::EndDisabled();
  };
  ImGui::TextUnformatted(kScreenModeGroup);
  ImGui::Indent();
  for (int choice = 0; choice < static_cast<int>(ScreenChoice::Window); ++choice) radio(choice);
  ImGui::Unindent();
  ImGui::Spacing();
  radio(static_cast<int>(ScreenChoice::Window));
  ImGui::Spacing();
  ImGui::Separator();
  int clicked = ButtonRow({kOk, kScreenModeCancel});
  if (clicked == 0 || (clicked < 0 && key == DialogKey::Accept)) {
    DialogAnswer answer;
    answer.accepted = true;
    answer.choice = static_cast<ScreenChoice>(m_choice);
    return answer;
  }
  if (clicked == 1 || key == DialogKey::Cancel) return CancelAnswer();
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawExit(DialogKey key) {
  WrappedText(m_text);
  ImGui::Spacing();
  int clicked = ButtonRow({kYes, kNo});
  DialogAnswer answer;
  if (clicked == 0 || (clicked < 0 && (key == DialogKey::Accept || key == DialogKey::Yes))) {
    answer.accepted = true;
    return answer;
  }
  if (clicked == 1 || key == DialogKey::Cancel || key == DialogKey::No) return answer;
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawWarning(DialogKey key) {
  WrappedText(m_text);
  ImGui::Spacing();
  ImGui::Checkbox(kNotAgain, &m_checked);
  ImGui::Spacing();
  if (ButtonRow({kOk}) == 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
    return CancelAnswer();  // OK and Escape both close it with the check box as it stands
  }
  return std::nullopt;
}

namespace {

constexpr u32 kStartupFrameMs = 16;

// Start-up's dialogs before the game window exists: each in a small window of its own, centred on
// the screen and on top, with its own renderer and ImGui context, drawn by the same ImGuiDialog as
// the game window's dialogs (same font, same keys, same default button).
class SdlStartupDialogs final : public DialogHost {
 public:
  explicit SdlStartupDialogs(const HeadlessAnswers& fallback) : m_fallback(fallback) {}

  [[nodiscard]] DialogAnswer Run(const DialogRequest& request) override {
    // SDL would turn termination signals into quit events; the program's watcher owns them and
    // ends a start-up at once, dialog or not.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return HeadlessDialogHost(m_fallback).Run(request);
    std::optional<DialogAnswer> answer = Show(request);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // No window to show it in: answer as a run without a window would.
    if (!answer) return HeadlessDialogHost(m_fallback).Run(request);
    return *answer;
  }

 private:
  std::optional<DialogAnswer> Show(const DialogRequest& request);

  HeadlessAnswers m_fallback;
  u32 m_serial = 0;
};

std::optional<DialogAnswer> SdlStartupDialogs::Show(const DialogRequest& request) {
  ImGuiDialog view(request, ++m_serial);
  std::string title = DialogText(request.captionSjis);
  // Hidden until the dialog knows its size; the window then fits it.
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return std::nullopt;
  SDL_Renderer* renderer = CreateSmallWindowRenderer(window);
  if (!renderer) {
    SDL_DestroyWindow(window);
    return std::nullopt;
  }
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  DialogFont font;
  font.AddRequest(request);
  font.Build();
  std::optional<DialogAnswer> answer;
  bool ready = ImGui_ImplSDL2_InitForSDLRenderer(window) && ImGui_ImplSDLRenderer_Init(renderer);
  bool shown = false;
  std::vector<DialogKey> keys;
  while (ready && !answer) {
    SDL_Event event;
    keys.clear();
    bool closed = false;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(kStartupFrameMs))) {
      do {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_KEYDOWN && !event.key.repeat && shown) {
          bool altF4 = event.key.keysym.sym == SDLK_F4 && (event.key.keysym.mod & KMOD_ALT);
          DialogKey key = altF4 ? DialogKey::Cancel
                                : DialogKeyFromSdl(event.key.keysym.sym, event.key.keysym.mod);
          if (key != DialogKey::None && view.TakesKeys()) keys.push_back(key);
        } else if ((event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
                   event.type == SDL_QUIT) {
          closed = true;
        }
      } while (SDL_PollEvent(&event));
    }
    if (closed) {
      // The title bar's close button answers as Escape does.
      answer = view.CancelAnswer();
      break;
    }
    // One key a frame, as in the game window, so each sees the state the one before left.
    size_t next = 0;
    do {
      DialogKey key = next < keys.size() ? keys[next] : DialogKey::None;
      ++next;
      ImGui_ImplSDLRenderer_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      DialogPlacement placement;
      ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
      placement.centreX = centre.x;
      placement.centreY = centre.y;
      answer = view.Draw(key, placement);
      ImGui::Render();
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
      ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
      SDL_RenderPresent(renderer);
    } while (!answer && next < keys.size());
    if (!shown && view.TakesKeys() && view.Width() > 0.0f) {
      shown = true;
      SDL_SetWindowSize(window, static_cast<int>(view.Width()), static_cast<int>(view.Height()));
      SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      SDL_ShowWindow(window);
      SDL_RaiseWindow(window);
    }
    s32 x = 0, y = 0;
    if (shown && view.TakeCursorTarget(x, y)) SDL_WarpMouseInWindow(window, x, y);
  }
  if (io.BackendRendererUserData) ImGui_ImplSDLRenderer_Shutdown();
  if (io.BackendPlatformUserData) ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  // Its key releases and window events must not reach the game window.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  return answer;
}

}  // namespace

std::unique_ptr<DialogHost> CreateSdlStartupDialogs(const HeadlessAnswers& fallback) {
  return std::make_unique<SdlStartupDialogs>(fallback);
}

}  // namespace orb
