// Arbitrary bytes as a choice list in script data, placed at the end of script memory without a
// terminator. Every choice is read and copied under several buffer sizes; then AddChoice turns the
// list into a private copy, whose texts must be the source's (cut to what an entry holds).

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory/ScriptMemory.h"
#include "text/MessageText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  if (size < 1 || size > 8192) return 0;
  ScriptMemory memory;
  u32 text = memory.Allocate(16);
  std::memcpy(memory.Host(text), "var", 4);
  u32 block = memory.Allocate(static_cast<u32>(size));
  u32 start = memory.Limit() - static_cast<u32>(size);
  std::memset(memory.Host(block), 0, memory.Limit() - block);
  std::memcpy(memory.Host(start), data, size);

  MessageText messages;
  messages.UseMemory(memory);
  if (!messages.SetChoices(start)) std::abort();
  std::vector<std::string> before;
  std::string copy;
  for (u32 i = 0; i < messages.ChoiceCount(); ++i) {
    std::optional<std::string_view> choice = messages.ChoiceText(i);
    before.emplace_back(choice.value_or(""));
    for (u32 maximum : {0u, 1u, 3u, 64u, 255u, 100000u}) {
      if (messages.GetChoiceText(i, maximum, copy) == GetChoiceResult::Copied &&
          copy.size() + 1 > maximum) {
        std::abort();
      }
    }
  }
  if (messages.ChoiceText(messages.ChoiceCount())) std::abort();
  if (messages.AddChoice("end") == AddChoiceResult::Added) {
    if (messages.ChoiceCount() != before.size() + 1) std::abort();
    for (u32 i = 0; i < before.size(); ++i) {
      std::string_view now = messages.ChoiceText(i).value_or("");
      if (now.size() > kMaxChoiceBytes || before[i].compare(0, now.size(), now) != 0) std::abort();
    }
    if (messages.ChoiceText(static_cast<u32>(before.size())) != "end") std::abort();
  }
  return 0;
}
