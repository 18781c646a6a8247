#pragma once
// The mapping server's bus side: owns the bus name of "KorvaneHub" on the
// session bus and answers OpenChannel, ChannelName and ChannelSize from a
// ChannelTable until SIGINT or SIGTERM arrives or the bus goes away. Each
// registration is the calling peer's (its unique name); the bus daemon's
// NameOwnerChanged tells when a peer leaves, and its registrations go with it.
// ChannelProcess answers the pid of the process that registered a handle, as
// the bus daemon knows it, for the emitters' link check; ListChannels every
// registration with that pid, for tavelo-inspect.
//
// Handles go on from one server to the next on the same bus: the next handle
// is kept in "korvane-<bus id>" in the user's private queue directory
// (platform::ownQueueDirectory); without it the turn starts at a random
// handle. A departed peer's handle comes back once its mapping's object is
// gone from /dev/shm (ChannelTable).

#include <ostream>

namespace tavelo::korvane {

// Runs the server; messages go to `log`. Returns the exit status: 0 after a
// signal or the bus going away, 1 when there is no bus or the name is owned
// already. Blocks SIGINT and SIGTERM in the calling thread to read them.
int runHubServer(std::ostream& log);

}  // namespace tavelo::korvane
