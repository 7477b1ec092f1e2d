/*
 * Serves remote SCSI on the daemon's transport: each accepted connection gets a handler with a
 * fresh pass-through, a snapshot of the enabled-letter mask and the shared table of held drives.
 */
#include "drive_daemon/remote_scsi_handler.h"

#include "native_common/remote_scsi_protocol.h"

namespace sorvel {

// An empty factory falls back to MakeLocalPassThrough.
DaemonRemoteScsiServer::DaemonRemoteScsiServer(PassThroughFactory factory)
    : DaemonTransport(std::string(kRemoteScsiSubsystem)),
      factory_(factory ? std::move(factory) : PassThroughFactory(MakeLocalPassThrough)) {}

// Sessions call CreateHandler: they end before the members go away.
DaemonRemoteScsiServer::~DaemonRemoteScsiServer() { DaemonTransport::Stop(); }

void DaemonRemoteScsiServer::SetDriveEnabled(int index, bool enabled) {
  // Only letter indices 0 to 25 have a bit; any other index is ignored.
  if (index < 0 || index >= 26) return;
  const DriveLetterMask bit = 1u << index;
  if (enabled) {
    enabled_.fetch_or(bit);
  } else {
    enabled_.fetch_and(~bit);
  }
}

std::unique_ptr<DaemonRequestHandler> DaemonRemoteScsiServer::CreateHandler(const TcpSocket& link) {
  // The mask is read once here, so later changes reach only connections accepted afterwards.
  return std::make_unique<RemoteScsiHandler>(factory_(), enabled_.load(), &holders_, link.handle());
}

}  // namespace sorvel
