#pragma once

#include "text/FontServices.h"
#include "text/MessageText.h"
#include "text/TextFont.h"

namespace orb {

// The text side of a run: the platform's fonts, the font everything is drawn in and the story
// text. Lives as long as the run.
struct TextSystem {
  FontServices* fonts = nullptr;
  TextFont currentFont;
  MessageText messages;
};

}  // namespace orb
