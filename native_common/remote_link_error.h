// What went wrong with the link of a remote drive, as the device engine tells
// it (export GetLinkError). The numbers cross the export and stay fixed.
#pragma once

#include <cstdint>

#include "native_common/link_failure.h"

namespace sorvel {

enum class RemoteLinkError : int32_t {
  kNone = 0,
  kNoService = 1,          // nothing listens at the host's port
  kUnreachable = 2,        // the host has no address, no route, or its connect did not finish in time
  kNoFreeConnection = 3,   // the service closed the connection before it answered its first request
  kClosed = 4,             // the service closed the connection
  kCut = 5,                // the connection was reset or broke
  kTimedOut = 6,           // no answer within the time limit
  kGivenUp = 7,            // the command was given up before its answer came
  kBadAnswer = 8,          // what came is no answer of the service
  kDriveNotServed = 9,     // the service does not offer the drive
  kDriveInUse = 10,        // another connection holds the drive
  kDriveUnavailable = 11,  // the service could not open the drive
  kDriveRefused = 12,      // the service refused the drive without saying why
};

// What a failure of an established link means for the remote drive (kNone,
// for a link dropped without a known cause, reads as closed by the service).
constexpr RemoteLinkError RemoteLinkErrorOf(LinkFailure failure) {
  switch (failure) {
    case LinkFailure::kRefused: return RemoteLinkError::kNoService;
    case LinkFailure::kUnreachable: return RemoteLinkError::kUnreachable;
    case LinkFailure::kTimedOut: return RemoteLinkError::kTimedOut;
    case LinkFailure::kCut: return RemoteLinkError::kCut;
    case LinkFailure::kGivenUp: return RemoteLinkError::kGivenUp;
    case LinkFailure::kBadPacket: return RemoteLinkError::kBadAnswer;
    case LinkFailure::kClosed:
    case LinkFailure::kNone: break;
  }
  return RemoteLinkError::kClosed;
}

}  // namespace sorvel
