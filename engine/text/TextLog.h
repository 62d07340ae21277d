#pragma once

// The text log for readers: every message, speaker name and choice as it begins, one UTF-8 record
// per line (docs/text.md, "The text log"), so dictionary tools and translators can follow the story
// outside the window.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "text/MessageText.h"

namespace orb {

// A message body (or any message text) as a reader sees it, in UTF-8: markup removed, line breaks
// written as the two characters "\n", tabs and control line ends escaped the same way, a backslash
// as "\\". Undecodable bytes become U+FFFD.
std::string PlainMessageText(std::string_view bodySjis);
// A choice or name text: no markup, the same escapes.
std::string PlainText(std::string_view textSjis);

// The records of one message and of one choice, each line ending in "\n".
std::string MessageRecords(std::optional<std::string_view> nameSjis, std::string_view bodySjis);
std::string ChoiceRecord(u32 number, std::string_view textSjis);

// Writes the records to a stream, flushed after each, so a reader sees them as they happen. The
// stream stays the caller's.
class TextLogWriter final : public StoryTextListener {
 public:
  explicit TextLogWriter(std::FILE* out) : m_out(out) {}

  void MessageBegun(std::optional<std::string_view> nameSjis, std::string_view bodySjis) override;
  void ChoiceOffered(u32 number, std::string_view textSjis) override;

 private:
  void Write(const std::string& records);

  std::FILE* m_out;
};

}  // namespace orb
