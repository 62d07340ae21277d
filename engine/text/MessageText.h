#pragma once

// The story text object: the current message, its speaker, the backlog and the choice list.

namespace orb {

class MessageText {
 public:
};

}  // namespace orb
