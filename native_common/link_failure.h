// Why a network link could not be made or ended: what its socket saw (a
// refused or unfinished connect, the peer's close, a reset, a time-out) or
// what its reader made of what arrived.
#pragma once

namespace sorvel {

enum class LinkFailure : int {
  kNone,
  kRefused,      // nothing listens at the port
  kUnreachable,  // no address for the host, or no route to it
  kTimedOut,     // the connect did not finish, or what was awaited did not arrive, within the time-out
  kClosed,       // the peer closed the connection
  kCut,          // the connection was reset or broke
  kGivenUp,      // the caller gave the wait up
  kBadPacket,    // what arrived is no packet of the link
};

}  // namespace sorvel
