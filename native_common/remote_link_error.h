// What went wrong with the link of a remote drive: the codes the device
// engine's export GetLinkError answers (a piece of its C interface,
// trelin_interface.h), which the remote client sets as it meets them.
#pragma once

#include <cstdint>

#include "native_common/link_failure.h"

namespace sorvel {

enum RemoteLinkConstants : int32_t {
  RLC_NONE = 0,               // nothing, or a drive of this machine
  RLC_NOSERVICE = 1,          // nothing listens at the host's port
  RLC_UNREACHABLE = 2,        // the host has no address, no route, or its connect did not finish in time
  RLC_NOFREECONNECTION = 3,   // the service closed the connection before it answered its first request
  RLC_CLOSED = 4,             // the service closed the connection
  RLC_CUT = 5,                // the connection was reset or broke
  RLC_TIMEDOUT = 6,           // no answer within the time limit
  RLC_GIVENUP = 7,            // the command was given up before its answer came
  RLC_BADANSWER = 8,          // what came is no answer of the service
  RLC_DRIVENOTSERVED = 9,     // the service does not offer the drive
  RLC_DRIVEINUSE = 10,        // another connection holds the drive
  RLC_DRIVEUNAVAILABLE = 11,  // the service could not open the drive
  RLC_DRIVEREFUSED = 12,      // the service refused the drive without saying why
};

// What a failure of an established link means for the remote drive (kNone,
// for a link dropped without a known cause, reads as closed by the service).
constexpr RemoteLinkConstants RemoteLinkErrorOf(LinkFailure failure) {
  switch (failure) {
    case LinkFailure::kRefused: return RLC_NOSERVICE;
    case LinkFailure::kUnreachable: return RLC_UNREACHABLE;
    case LinkFailure::kTimedOut: return RLC_TIMEDOUT;
    case LinkFailure::kCut: return RLC_CUT;
    case LinkFailure::kGivenUp: return RLC_GIVENUP;
    case LinkFailure::kBadPacket: return RLC_BADANSWER;
    case LinkFailure::kClosed:
    case LinkFailure::kNone: break;
  }
  return RLC_CLOSED;
}

}  // namespace sorvel
