/*
 * Runs on the server for one connection, answering the functions "Open", "Close" and "ExecCommand"
 * against one local pass-through. Dispatch routes by name. Open admits only "\\.\X:" paths whose
 * letter is set in enabled_, then claims the letter in the shared DriveHolders under this object's
 * address before opening it. CloseDrive closes the drive and gives the letter back, and it runs on
 * "Close", on a second "Open", on a failed open and in the destructor. ExecCommand decodes a
 * request block, checks it, runs it on an aligned buffer and encodes the reply.
 */
#include "native_common/remote_scsi_dispatcher.h"

#include <algorithm>
#include <cstring>

#include "native_common/little_endian.h"
#include "native_common/remote_device_path.h"
#include "native_common/remote_scsi_protocol.h"

namespace sorvel {

namespace {

// A plain result: 4 bytes, little-endian.
void PutResult(std::vector<uint8_t>* response, int32_t value) {
  response->assign(4, 0);
  PutLe32(response->data(), static_cast<uint32_t>(value));
}

// A refused "Open": result 0 and why.
void PutRefusal(std::vector<uint8_t>* response, OpenRefusal why) {
  // assign zero-fills, so the first word, the result, reads 0, which the client takes as refused.
  response->assign(kOpenRefusalSize, 0);
  PutLe32(response->data() + 4, static_cast<uint32_t>(why));
}

// A reply for a command that never reached the drive.
void PutRefused(std::vector<uint8_t>* response) {
  // Result -1 with all sense bytes 0xFF matches what the client treats as a drive lost on the
  // server.
  ExecCommandReply reply;
  reply.result = -1;
  std::memset(reply.sense, 0xFF, sizeof reply.sense);
  reply.data_length = 0;
  response->assign(kExecCommandReplySize, 0);
  reply.Encode(response->data());
}

}  // namespace

// Bits outside kAllDriveLetters are dropped, so only letters A–Z can ever be allowed.
RemoteScsiDispatcher::RemoteScsiDispatcher(std::unique_ptr<ScsiPassThrough> pass_through, DriveLetterMask enabled,
                                           DriveHolders* holders, int link_fd)
    : pass_through_(std::move(pass_through)), enabled_(enabled & kAllDriveLetters), holders_(holders),
      link_fd_(link_fd) {}

RemoteScsiDispatcher::~RemoteScsiDispatcher() { CloseDrive(); }

bool RemoteScsiDispatcher::CloseDrive() {
  // The letter is released even when the pass-through's Close fails; only the return value reports
  // that failure. held_ 0 means no letter is held.
  const bool closed = pass_through_ && pass_through_->Close();
  if (holders_ != nullptr && held_ != 0) holders_->Release(held_, this);
  held_ = 0;
  return closed;
}

std::string RemoteScsiDispatcher::AllowedPaths() const {
  std::string paths;
  // Bit i stands for letter 'A' + i. For example, a mask with bits 0 and 4 gives the paths of A
  // and E, concatenated.
  for (int i = 0; i < 26; ++i) {
    if (enabled_ & (1u << i)) paths += LocalDevicePath(static_cast<char>('A' + i));
  }
  return paths;
}

bool RemoteScsiDispatcher::IsAllowed(const uint8_t* field, size_t size) const {
  // The path must end in a NUL within the field, so the string built from it in Open stays in
  // bounds.
  const void* end = std::memchr(field, 0, size);
  if (end == nullptr) return false;
  const std::string_view path(reinterpret_cast<const char*>(field),
                              static_cast<size_t>(static_cast<const uint8_t*>(end) - field));
  // "\\.\X:" with an upper-case letter, nothing more.
  if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return false;
  const char letter = path[4];
  if (letter < 'A' || letter > 'Z') return false;
  return (enabled_ & (1u << (letter - 'A'))) != 0;
}

bool RemoteScsiDispatcher::Dispatch(std::string_view function, const uint8_t* request, size_t length,
                                    std::vector<uint8_t>* response) {
  response->clear();
  // A null request counts as empty: "Open" is then rejected and ExecCommand gets an empty
  // response.
  if (request == nullptr) length = 0;
  if (function == "Open") {
    // False marks a malformed or unknown call. A true return may still carry an empty response (a
    // short ExecCommand).
    if (length < kOpenRequestSize) return false;
    Open(request, response);
    return true;
  }
  if (function == "Close") {
    PutResult(response, CloseDrive() ? 1 : 0);
    return true;
  }
  if (function == "ExecCommand") {
    ExecCommand(request, length, response);
    return true;
  }
  return false;
}

void RemoteScsiDispatcher::Open(const uint8_t* request, std::vector<uint8_t>* response) {
  if (!IsAllowed(request, kOpenRequestSize)) {
    PutRefusal(response, OpenRefusal::kNotServed);
    return;
  }
  const std::string path(reinterpret_cast<const char*>(request));
  // A second "Open" on the connection gives its drive back first.
  CloseDrive();
  const char letter = path[4];
  if (holders_ != nullptr) {
    // Take may block for up to kReleaseWaitMs while the holder of a gone link finishes its
    // session.
    if (!holders_->Take(letter, this, link_fd_)) {
      PutRefusal(response, OpenRefusal::kInUse);
      return;
    }
    held_ = letter;
  }
  if (pass_through_->Open(path)) {
    PutResult(response, 1);
  } else {
    // This gives back the letter just taken, so a drive that could not be opened is not held.
    CloseDrive();
    PutRefusal(response, OpenRefusal::kCannotOpen);
  }
}

void RemoteScsiDispatcher::ExecCommand(const uint8_t* request, size_t length, std::vector<uint8_t>* response) {
  if (length < kExecCommandRequestSize) return;  // incomplete block: empty response
  const ExecCommandRequest block = ExecCommandRequest::Decode(request);
  const size_t carried = length - kExecCommandRequestSize;
  // Write data shorter than announced gets no reply block at all, the same as a short header.
  if (block.data_out_length > 0 && static_cast<size_t>(block.data_out_length) > carried) return;  // incomplete data
  // A command is valid only with a cdb of 1 to kMaxCdbLength bytes, at most one data direction
  // within its maximum, and a time-out of at least 1 s.
  const bool valid = block.cdb_length >= 1 && block.cdb_length <= kMaxCdbLength && block.data_in_length >= 0 &&
                     block.data_out_length >= 0 && !(block.data_in_length > 0 && block.data_out_length > 0) &&
                     block.data_in_length <= kMaxDataInLength && block.data_out_length <= kMaxDataOutLength &&
                     block.timeout_seconds >= 1;
  if (!valid) {
    PutRefused(response);
    return;
  }
  // A command with no read data counts as a write, so a zero-data command takes the write path.
  const bool write = block.data_in_length < 1;
  const size_t data_length = static_cast<size_t>(write ? block.data_out_length : block.data_in_length);
  // 16 spare bytes to start the data at a 16-byte boundary.
  buffer_.assign(data_length + 16, 0);
  uint8_t* data = buffer_.data();
  // This rounds up to the next 16-byte boundary. For example, an address ending in 0x08 moves by
  // 8, and an aligned one does not move.
  data += (16 - reinterpret_cast<uintptr_t>(data) % 16) % 16;
  if (write && data_length > 0) std::memcpy(data, request + kExecCommandRequestSize, data_length);
  ExecCommandReply reply;
  // The requested time-out is capped at kMaxRemoteTimeoutSeconds before it reaches the drive.
  const uint32_t timeout = static_cast<uint32_t>(std::min(block.timeout_seconds, kMaxRemoteTimeoutSeconds));
  reply.result = pass_through_->ExecCommand(block.cdb, block.cdb_length, data_length > 0 ? data : nullptr,
                                            static_cast<uint32_t>(data_length), reply.sense, write, timeout);
  if (reply.result == -1) std::memset(reply.sense, 0xFF, sizeof reply.sense);
  reply.data_length = write ? 0 : block.data_in_length;
  response->assign(kExecCommandReplySize, 0);
  reply.Encode(response->data());
  // Reads append all data_in_length bytes after the block, matching the data_length that was
  // encoded.
  if (!write) response->insert(response->end(), data, data + data_length);
}

}  // namespace sorvel
