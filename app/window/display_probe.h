#pragma once
// Whether the X display in $DISPLAY answers, asked before Qt connects to it:
// Qt waits for a display's first answer without limit.
//
//   probeXDisplay(5s, closePipe)
//     == DisplayAnswer::Replied    the server answered (or refused) the connection
//     == DisplayAnswer::Silent     nothing came back within 5 s
//     == DisplayAnswer::Cancelled  `cancelFd` became readable first (a close signal)
//
// The connection is tried on a thread of its own, which is left behind when
// the wait ends without an answer (the program then ends).

#include <chrono>

namespace tavelo::window {

enum class DisplayAnswer { Replied, Silent, Cancelled };

DisplayAnswer probeXDisplay(std::chrono::milliseconds limit, int cancelFd);

}  // namespace tavelo::window
