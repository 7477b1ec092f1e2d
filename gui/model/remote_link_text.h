// What went wrong with the link of a remote drive, in the words the user
// reads: the texts of the device engine's GetLinkError codes.
#pragma once

#include <QString>
#include <cstdint>

#include "device_engine/trelin_interface.h"

namespace sorvel {

// The text for `code` and the drive `path` ("\\host:port\X:"): the host and
// port, and the drive where it matters. A time-out keeps the sense text of a
// drive that does not answer, "SCSI Command timeout (Unable to communicate
// with device)", and says whose answer did not come. Empty for RLC_NONE and
// for a code this program does not know.
QString RemoteLinkText(int32_t code, const QString& path);

// Whether `code` tells of the host's link (no service at the port, the host
// unreachable, no free connection, the link closed, cut, silent or garbled)
// rather than of the drive asked for.
bool IsHostLinkError(int32_t code);

}  // namespace sorvel
