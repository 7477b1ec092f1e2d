// What went wrong with the link of a remote drive, in the words the user
// reads: the codes of the device engine's export GetLinkError and their texts.
#pragma once

#include <QString>
#include <cstdint>

namespace sorvel {

// The codes GetLinkError answers.
enum RemoteLinkCode : int32_t {
  kLinkFine = 0,
  kLinkNoService = 1,          // nothing listens at the host's port
  kLinkUnreachable = 2,        // the host cannot be reached
  kLinkNoFreeConnection = 3,   // the service is at its connection limit
  kLinkClosed = 4,             // the service closed the link
  kLinkCut = 5,                // the link was cut
  kLinkTimedOut = 6,           // no answer within the time limit
  kLinkGivenUp = 7,            // the command was given up before its answer
  kLinkBadAnswer = 8,          // what came is no answer of the service
  kLinkDriveNotServed = 9,     // the service does not offer the drive
  kLinkDriveInUse = 10,        // another connection holds the drive
  kLinkDriveUnavailable = 11,  // the drive cannot be opened on the host
  kLinkDriveRefused = 12,      // the service refused the drive without a reason
};

// The text for `code` and the drive `path` ("\\host:port\X:"): the host and
// port, and the drive where it matters. A time-out keeps the sense text of a
// drive that does not answer, "SCSI Command timeout (Unable to communicate
// with device)", and says whose answer did not come. Empty for kLinkFine and
// for a code this program does not know.
QString RemoteLinkText(int32_t code, const QString& path);

}  // namespace sorvel
