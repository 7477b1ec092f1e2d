/*
 * Serves remote SCSI calls. Each accepted connection gets a session whose dispatcher runs requests
 * on a new local pass-through. That dispatcher is limited to the drive mask read at accept time
 * and shares the server's table of held drives.
 */
#include "native_common/remote_scsi_server.h"

#include "native_common/remote_scsi_protocol.h"
#include "native_common/spti_pass_through.h"

namespace sorvel {

std::unique_ptr<ScsiPassThrough> MakeLocalPassThrough() { return std::make_unique<SptiPassThrough>(); }

bool RemoteScsiSession::HandleRawRequest(const std::string& function, uint32_t, const std::vector<uint8_t>& input,
                                         std::vector<uint8_t>* output, bool*) {
  // Only the function name and input bytes reach the dispatcher, which fills `output`.
  return dispatcher_.Dispatch(function, input.data(), input.size(), output);
}

RemoteScsiServer::RemoteScsiServer(PassThroughFactory factory)
    : factory_(factory ? std::move(factory) : PassThroughFactory(MakeLocalPassThrough)),
      server_(std::string(kRemoteScsiSubsystem), this) {}

RemoteScsiServer::~RemoteScsiServer() { server_.Stop(); }

int RemoteScsiServer::SetDriveEnabled(int index, bool enabled) {
  if (index < 0 || index >= 26) return index;
  // Bit n stands for drive index n. For example, index 3 gives mask 0x8, and the atomic or/and
  // changes only that bit.
  const DriveLetterMask bit = 1u << index;
  if (enabled) {
    enabled_.fetch_or(bit);
  } else {
    enabled_.fetch_and(~bit);
  }
  return index;
}

std::unique_ptr<QRNTPRequestHandler> RemoteScsiServer::CreateHandler() {
  return std::make_unique<RemoteScsiSession>(factory_(), enabled_.load(), &holders_);
}

}  // namespace sorvel
