// A program started ahead of its work and held at its start: the starter overlaps the program's
// start-up (exec, the dynamic loader, the runtime's initialisation) with making the input the
// program will read, then lets it go on. The starter's side is platform::start_held (process.h);
// this is the held program's.
#pragma once

namespace velmira::platform {

// The environment variable that marks a held start; its value is kHeldStartValue.
inline constexpr const char* kHeldStartVariable = "VELMIRA_HELD_START";
inline constexpr const char* kHeldStartValue = "1";
// The byte on standard input that lets a held program go on.
inline constexpr char kReleaseByte = 'g';

// Called by a program before it reads its input. When it was started held, waits on standard input
// for the starter's word and then gives the program /dev/null as standard input, as a program
// started at once has; true to go on, false when the starter gave the run up (the program then
// ends at once, having touched nothing). A program not started held goes on at once.
bool wait_for_release();

}  // namespace velmira::platform
