// Clearing a client's connection count once it has proved who it is, so
// automatic blacklisting does not count its further connections against
// it. Control side, under ctrl_run_mutex.
#pragma once

struct connection;

// Always true. The first call on a connection sets peer_trusted and
// forgets the peer address's count of new non-SIP connections (access-list
// transport 3); later calls do nothing. A connection whose address is only
// claimed (carried by a tunnel) is never acted on: the far end can claim
// any address.
bool trust_authenticated_address(connection& c);
