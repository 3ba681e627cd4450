// The system's default beep.
#pragma once

#include <cstdint>

namespace quorin {

// Sounds the default beep (where a window system is there to sound it) and returns at once.
// Type 0 is the default beep, the only one the program uses.
void MessageBeep(unsigned Type);

// How many beeps this process has sounded: lets tests hear the beep.
uint64_t MessageBeepCount();

}  // namespace quorin
