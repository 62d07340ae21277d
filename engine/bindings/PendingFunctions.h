#pragma once

#include <string>
#include <vector>

#include "common/Types.h"

// The system functions whose subsystem is not built yet, grouped by the subsystem that will own
// them. Each name here becomes a named stub Sys<Name> that reads nothing and returns 0, registered
// at the function's index, so a script that calls one keeps running.
//
// A subsystem takes over its functions by deleting the names from its group here and declaring the
// real adapters (u32 Sys<Name>(RunContext&, ScriptEngine&, u32)) in a header of this folder that
// SystemFunctions.cpp includes; a name left in both places fails to compile. What an adapter needs
// from the application (the window, dialogs) it reaches through an interface in RunContext, so
// the application installs no functions of its own. A name that is neither implemented nor listed
// here fails to compile too, so the table stays whole.

// clang-format off
// Configuration and settings (engine/settings/): all implemented.
#define ORB_PENDING_SETTINGS_FUNCTIONS(X)

// Main window, menu and commands: the main-window commands without an action.
#define ORB_PENDING_WINDOW_FUNCTIONS(X) \
  X(MainCommand32725) X(MainCommand32724) X(MainCommand32723) X(MainCommand32722) \
  X(MainCommand32721) X(MainCommand32720)

// Surfaces and the image slot table (engine/graphics/): creation, fills, colour keys, pixels,
// palettes, sizes, dirty and last drawn rectangles.
#define ORB_PENDING_SURFACE_FUNCTIONS(X)

// Blitter family (engine/graphics/): every drawing of one surface onto another and the
// per-surface filters.
#define ORB_PENDING_BLIT_FUNCTIONS(X)

// Image files (engine/graphics/): loading, drawing and saving picture files.
#define ORB_PENDING_IMAGE_FILE_FUNCTIONS(X)

// Scene composition (engine/graphics/): all implemented.
#define ORB_PENDING_SCENE_FUNCTIONS(X)

// Screen transitions (engine/graphics/): all implemented.
#define ORB_PENDING_TRANSITION_FUNCTIONS(X)

// Screen effects (engine/graphics/): all implemented.
#define ORB_PENDING_SCREEN_EFFECT_FUNCTIONS(X)

// Animation player (engine/graphics/): all implemented.
#define ORB_PENDING_ANIMATION_FUNCTIONS(X)

// Display and presentation (engine/graphics/): all implemented.
#define ORB_PENDING_DISPLAY_FUNCTIONS(X)

// Fonts and glyphs (engine/text/): all implemented.
#define ORB_PENDING_FONT_FUNCTIONS(X)

// Message display (engine/text/): all implemented.
#define ORB_PENDING_MESSAGE_FUNCTIONS(X)

// Choice lists (engine/text/): all implemented.
#define ORB_PENDING_CHOICE_FUNCTIONS(X)

// Sound channels (engine/audio/): all implemented.
#define ORB_PENDING_SOUND_CHANNEL_FUNCTIONS(X)

// CD audio (engine/audio/): all implemented.
#define ORB_PENDING_CD_AUDIO_FUNCTIONS(X)

// Input (engine/input/): all implemented.
#define ORB_PENDING_INPUT_FUNCTIONS(X)

// Settings dialogs: all implemented.
#define ORB_PENDING_DIALOG_FUNCTIONS(X)

// Movie playback: all implemented.
#define ORB_PENDING_MOVIE_FUNCTIONS(X)

// Every group above with its title, for the README's list of what is not built yet. A group
// missing here fails to compile (the counts must agree with ORB_PENDING_FUNCTIONS).
#define ORB_PENDING_GROUPS(G) \
  G("Configuration and settings", ORB_PENDING_SETTINGS_FUNCTIONS) \
  G("Main window commands without an action", ORB_PENDING_WINDOW_FUNCTIONS) \
  G("Surfaces and image slots", ORB_PENDING_SURFACE_FUNCTIONS) \
  G("Blitters", ORB_PENDING_BLIT_FUNCTIONS) \
  G("Image files", ORB_PENDING_IMAGE_FILE_FUNCTIONS) \
  G("Scene composition", ORB_PENDING_SCENE_FUNCTIONS) \
  G("Screen transitions", ORB_PENDING_TRANSITION_FUNCTIONS) \
  G("Screen effects (fades and rule effects)", ORB_PENDING_SCREEN_EFFECT_FUNCTIONS) \
  G("Animation player, tracks and pan view", ORB_PENDING_ANIMATION_FUNCTIONS) \
  G("Animation area of the display", ORB_PENDING_DISPLAY_FUNCTIONS) \
  G("Fonts and drawing text", ORB_PENDING_FONT_FUNCTIONS) \
  G("Message display and backlog", ORB_PENDING_MESSAGE_FUNCTIONS) \
  G("Choice lists", ORB_PENDING_CHOICE_FUNCTIONS) \
  G("Sound channels and music", ORB_PENDING_SOUND_CHANNEL_FUNCTIONS) \
  G("CD audio", ORB_PENDING_CD_AUDIO_FUNCTIONS) \
  G("Input", ORB_PENDING_INPUT_FUNCTIONS) \
  G("Settings dialogs and text input", ORB_PENDING_DIALOG_FUNCTIONS) \
  G("Movie playback", ORB_PENDING_MOVIE_FUNCTIONS)

// Every group above, for the registration and for checks that walk all pending functions.
#define ORB_PENDING_FUNCTIONS(X) \
  ORB_PENDING_SETTINGS_FUNCTIONS(X) \
  ORB_PENDING_WINDOW_FUNCTIONS(X) \
  ORB_PENDING_SURFACE_FUNCTIONS(X) \
  ORB_PENDING_BLIT_FUNCTIONS(X) \
  ORB_PENDING_IMAGE_FILE_FUNCTIONS(X) \
  ORB_PENDING_SCENE_FUNCTIONS(X) \
  ORB_PENDING_TRANSITION_FUNCTIONS(X) \
  ORB_PENDING_SCREEN_EFFECT_FUNCTIONS(X) \
  ORB_PENDING_ANIMATION_FUNCTIONS(X) \
  ORB_PENDING_DISPLAY_FUNCTIONS(X) \
  ORB_PENDING_FONT_FUNCTIONS(X) \
  ORB_PENDING_MESSAGE_FUNCTIONS(X) \
  ORB_PENDING_CHOICE_FUNCTIONS(X) \
  ORB_PENDING_SOUND_CHANNEL_FUNCTIONS(X) \
  ORB_PENDING_CD_AUDIO_FUNCTIONS(X) \
  ORB_PENDING_INPUT_FUNCTIONS(X) \
  ORB_PENDING_DIALOG_FUNCTIONS(X) \
  ORB_PENDING_MOVIE_FUNCTIONS(X)
// clang-format on

namespace orb {

// True when the entry at index is still a pending stub (for diagnostics and tools).
bool IsPendingSystemFunction(u32 index);

struct PendingFunctionGroup {
  std::string title;
  std::vector<std::string> names;
};
// The groups in ORB_PENDING_GROUPS order, empty ones included.
std::vector<PendingFunctionGroup> PendingFunctionGroups();
// The README's list of what is not built yet: "- TITLE: N functions" for each group that has any.
std::string PendingFunctionsList();
// Lets every stub report its next call again (tests).
void ForgetPendingReports();

}  // namespace orb
