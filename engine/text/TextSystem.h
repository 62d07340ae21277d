#pragma once

#include "common/Threads.h"
#include "text/FontList.h"
#include "text/FontServices.h"
#include "text/MessageText.h"
#include "text/TextFont.h"

namespace orb {

// The text side of a run: the platform's fonts, the font everything is drawn in, the list of faces
// the player may choose from, and the story text. Lives as long as the run.
struct TextSystem {
  FontServices* fonts = nullptr;
  // Held by the script thread around every use of the current font and the platform's fonts, and
  // by the main thread while the font dialog lists the faces and gives the font its new face.
  CriticalSection fontLock;
  TextFont currentFont;
  FontList fontList;
  MessageText messages;
};

}  // namespace orb
