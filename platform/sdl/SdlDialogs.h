#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"
#include "imgui.h"
#include "platform/Dialogs.h"

namespace orb {

// What a key press means to the dialog that is up. The display takes it from the key events
// themselves: a press and its release between two drawn frames would be lost to ImGui's key state.
enum class DialogKey : u8 {
  None,
  Accept,
  Cancel,
  Yes,
  No,
  Previous,
  Next,
  Tab,           // the next control (Shift+Tab: BackTab, the one before)
  BackTab,
  Space,         // the focused check box or button
  PagePrevious,  // Page Up and Page Down: a slider's page
  PageNext,
};

// The fixed texts of the volume dialog (107): its group, box, list and button labels.
struct VolumeDialogTexts {
  const char* channels[4];  // the groups of the sliders, in channel order
  const char* mute;
  const char* inputGroup;
  const char* midiList;
  const char* cdList;
  const char* standardItem;  // the first item of both lists
  const char* close;
};
const VolumeDialogTexts& VolumeTexts();
// Every label above, for the dialog font.
std::vector<const char*> VolumeDialogLabels();

// A row of buttons centred in the current dialog; the index of the one clicked, or -1.
int ButtonRowOf(std::initializer_list<const char*> labels);

// The dialog key of an SDL key code and its SDL modifiers (Tab with Shift is BackTab); None for
// every other key.
DialogKey DialogKeyFromSdl(s32 sdlKeycode, u16 sdlModifiers = 0);

// The menus' and dialogs' font. Its atlas holds only the characters of the texts it was given
// (the whole Japanese range costs tens of milliseconds and megabytes at every start), so a text
// with new characters has them added and the atlas is built again between two frames.
class DialogFont {
 public:
  // Printable ASCII and the labels of the shell's own dialogs.
  DialogFont();
  ~DialogFont();
  DialogFont(const DialogFont&) = delete;
  DialogFont& operator=(const DialogFont&) = delete;

  // Adds the characters of a UTF-8 text; true when one of them is not in the atlas yet.
  bool AddText(const std::string& utf8);
  // The caption and the text of a dialog, as the dialog shows them.
  bool AddRequest(const DialogRequest& request);
  // Whether characters were added since the last Build.
  bool NeedsBuild() const { return m_pending; }
  // Builds the current ImGui context's atlas from every character added so far, in a Japanese
  // face when the system has one of the usual ones, ImGui's own Latin font otherwise. Only
  // between frames; a renderer's font texture must be made again afterwards.
  void Build();

 private:
  // The face is mapped rather than read: the atlas touches only the pages of the glyphs it
  // uses, and the mapping stays for later builds.
  void MapFace();

  ImFontGlyphRangesBuilder m_chars;
  ImVector<ImWchar> m_ranges;  // what the atlas was built from; the atlas keeps a pointer
  void* m_face = nullptr;
  size_t m_faceSize = 0;
  bool m_faceTried = false;
  bool m_pending = true;
};

// Where the dialog is placed this frame, in window coordinates.
struct DialogPlacement {
  float centreX = 0.0f;  // the window's centre: dialogs are centred on their owner
  float centreY = 0.0f;
  // In full screen while the menu bar is slid into view: its height (the exit question moves up
  // by it so the menu does not cover its caption); 0 otherwise.
  float menuInView = 0.0f;
  // The menu bar's height whether or not it shows (112 sits higher by it in full screen).
  float menuHeight = 0.0f;
  // In full screen the menu bar's height (the version dialog moves up by it); 0 in a window.
  float fullScreenMenu = 0.0f;
  // The top-left of the game area in the window: where a placed text input is measured from.
  float clientLeft = 0.0f;
  float clientTop = 0.0f;
};

// One modal dialog drawn with Dear ImGui, from its first frame until the player closes it.
class ImGuiDialog {
 public:
  // serial keeps ImGui's state of one dialog apart from the next one's.
  ImGuiDialog(const DialogRequest& request, u32 serial);

  // Inside an ImGui frame: draws the dialog (opening it on the first call); the answer on the
  // frame the player closes it.
  std::optional<DialogAnswer> Draw(DialogKey key, const DialogPlacement& placement);
  // Keys are taken only once the dialog shows: a press before it is not an answer to it.
  bool TakesKeys() const { return m_framesShown >= 2; }
  // The answer of Escape, which is also what a dialog gets when the window goes while it is up.
  DialogAnswer CancelAnswer() const;
  // Once, when the dialog has placed itself and asks for the cursor (moveCursor): where the
  // cursor goes, in window coordinates.
  bool TakeCursorTarget(s32& x, s32& y);
  // The dialog's outer size as last drawn; 0 before its first frame.
  float Width() const { return m_width; }
  float Height() const { return m_height; }
  const DialogRequest& Request() const { return m_request; }

  // The text input: the input method's composition while the player types (UTF-8; empty when
  // none), and where its edit box lies in the window, for the input method's candidate window.
  void SetComposition(const std::string& utf8) { m_composition = utf8; }
  bool TextInputRect(s32& x, s32& y, s32& width, s32& height) const;
  // Whether a typed character was refused since the box last took one (the hint shows).
  bool Refused() const { return m_refused; }

 private:
  std::optional<DialogAnswer> DrawMessage(DialogKey key);
  std::optional<DialogAnswer> DrawScreenMode(DialogKey key);
  std::optional<DialogAnswer> DrawExit(DialogKey key);
  std::optional<DialogAnswer> DrawWarning(DialogKey key);
  std::optional<DialogAnswer> DrawSystemInfo(DialogKey key);  // SdlSystemInfoDialog.cpp
  // Dialog 107, in SdlVolumeDialog.cpp.
  std::optional<DialogAnswer> DrawVolume(DialogKey key);
  std::optional<DialogAnswer> DrawEnvironment(DialogKey key);
  std::optional<DialogAnswer> DrawFont(DialogKey key);
  std::optional<DialogAnswer> DrawVersion(DialogKey key);
  std::optional<DialogAnswer> DrawTextInput(DialogKey key);
  bool ChoiceAllowed(int choice) const;
  void StepChoice(int step);
  // The settings dialogs' keyboard focus: one of count controls, skipping those not enabled.
  void StepFocus(int step, int count, const std::function<bool(int)>& enabled);
  // Frames the item just drawn when it has the focus.
  void FocusFrame(int control) const;
  void SelectFace(int face);
  void InitSettingsDialog();

  DialogRequest m_request;
  std::string m_id;     // "###" and a serial: the popup's ImGui id whatever its caption
  std::string m_title;  // the caption in UTF-8 followed by m_id
  std::string m_text;   // UTF-8, line breaks as \n
  int m_choice = 0;     // 104: the radio button checked
  bool m_checked = false;  // 111: the check box; 106: the anti-alias box
  int m_focus = 0;         // 105, 106: the control with the keyboard focus
  u16 m_boxes = 0;         // 105: the check boxes
  int m_face = -1;         // 106: the face selected
  std::vector<std::string> m_facesUtf8;
  bool m_okEnabled = true;         // 106: OK needs a face
  bool m_antiAliasEnabled = false;  // 106
  bool m_scrollToFace = false;
  std::vector<char> m_edit;        // 122: the edit box, UTF-8 with its NUL
  std::string m_composition;       // 122: the input method's text not yet committed
  bool m_refused = false;
  float m_editX = 0.0f, m_editY = 0.0f, m_editWidth = 0.0f, m_editHeight = 0.0f;
  std::optional<VolumeDialogModel> m_volume;  // 107
  int m_volumeFocus = 0;                      // 107: the control the keys work on, in Tab order
  int m_framesShown = 0;
  bool m_cursorDone = false;
  bool m_cursorPending = false;
  s32 m_cursorX = 0;
  s32 m_cursorY = 0;
  float m_width = 0.0f;
  float m_height = 0.0f;
  // 112: the OK button's centre, where the cursor goes.
  float m_okCentreX = 0.0f;
  float m_okCentreY = 0.0f;
};

}  // namespace orb
