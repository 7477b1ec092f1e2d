// Helpers of the remote drive tests: emulated drives behind a drive map, the
// daemon's server on a loopback port, and MMC command blocks.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive_daemon/daemon_packet.h"
#include "drive_daemon/remote_scsi_handler.h"
#include "native_common/little_endian.h"
#include "native_common/remote_scsi_protocol.h"
#include "native_common/spti_pass_through.h"
#include "platform/drive_map.h"
#include "testing/loopback_address.h"
#include "testing/wait_until.h"

namespace sorvel::remote_test {

using Bytes = std::vector<uint8_t>;

using sorvel::testing::LoopbackAddress;

// Waits until `done` holds; the bound only ends a failing test, with room
// for a loaded machine.
inline bool WaitFor(const std::function<bool()>& done) { return testing::WaitUntil(done); }

// A port of 127.0.0.1 that was free a moment ago (0 when none could be had).
inline uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t length = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Connects to 127.0.0.1:port; true when a listener accepted the connection.
inline bool Connects(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = LoopbackAddress(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A local pass-through that opens drives through `map_text` ("X:=DEVICE;...").
inline std::unique_ptr<ScsiPassThrough> MapPassThrough(const std::string& map_text) {
  platform::DriveMap map = platform::DriveMap::Parse(map_text, ';');
  return std::make_unique<SptiPassThrough>(
      [map](char letter, std::string* error) { return platform::OpenMappedDrive(letter, map, error); });
}

inline PassThroughFactory MapFactory(const std::string& map_text) {
  return [map_text] { return MapPassThrough(map_text); };
}

inline Bytes Cdb10(uint8_t op, uint32_t lba = 0, uint16_t length = 0, uint8_t b1 = 0, uint8_t b9 = 0) {
  return {op,
          b1,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length),
          b9};
}

inline Bytes ReadCdCdb(int32_t lba, uint32_t count, uint8_t b9 = 0xF8, uint8_t sub = 0) {
  const uint32_t u = static_cast<uint32_t>(lba);
  return {0xBE,
          0,
          static_cast<uint8_t>(u >> 24),
          static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          b9,
          sub,
          0};
}

inline Bytes InquiryCdb(uint8_t length) { return {0x12, 0, 0, 0, length, 0}; }

// Packets and bodies of the daemon's form.
inline Bytes Packet(std::string_view subsystem, std::string_view function, const Bytes& body, int total_length = -1) {
  DaemonHeader h;
  h.total_length = static_cast<uint16_t>(total_length >= 0 ? total_length : 50 + static_cast<int>(body.size()));
  SetQrntpName(h.magic, sizeof h.magic, kQrntpMagic);
  SetQrntpName(h.subsystem, sizeof h.subsystem, subsystem);
  SetQrntpName(h.function, sizeof h.function, function);
  Bytes bytes(50);
  h.Encode(bytes.data());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

inline Bytes Request(std::string_view function, const Bytes& body) { return Packet(kRemoteScsiSubsystem, function, body); }

inline Bytes OpenBody(const std::string& path) {
  Bytes body(kOpenRequestSize, 0);
  std::memcpy(body.data(), path.data(), std::min(path.size(), body.size()));
  return body;
}

inline Bytes ExecBody(int32_t in, int32_t timeout, int32_t cdb_length, const Bytes& cdb, int32_t out, const Bytes& data = {}) {
  ExecCommandRequest r;
  r.data_in_length = in;
  r.timeout_seconds = timeout;
  r.cdb_length = cdb_length;
  std::memcpy(r.cdb, cdb.data(), std::min(cdb.size(), sizeof r.cdb));
  r.data_out_length = out;
  Bytes body(kExecCommandRequestSize);
  r.Encode(body.data());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

struct Answer {
  bool arrived = false;
  std::string function;
  Bytes body;
  int32_t Result() const { return body.size() >= 4 ? static_cast<int32_t>(GetLe32(body.data())) : INT32_MIN; }
};

// A raw peer of the daemon's form on 127.0.0.1: sends requests and reads
// answers byte for byte.
class Peer {
 public:
  // A burst may fill the listen backlog (the connection limit and the waiting
  // room); the kernel then repeats the connect a second later.
  explicit Peer(uint16_t port, long ms = 3500) { connected_ = socket_.Connect("127.0.0.1", port, ms); }
  bool connected() const { return connected_; }
  bool Send(const Bytes& bytes) {
    return socket_.Send(bytes.data(), static_cast<int>(bytes.size()), 1000) == static_cast<int>(bytes.size());
  }
  // An answer within `ms` (the default only ends a failing test).
  Answer Read(long ms = 30000) {
    Answer a;
    uint8_t raw[50];
    if (socket_.Receive(raw, sizeof raw, ms, true) != 50) return a;
    DaemonHeader h = DaemonHeader::Decode(raw);
    a.function = h.FunctionName();
    a.body.resize(h.total_length > 50 ? h.total_length - 50 : 0);
    if (!a.body.empty() && socket_.Receive(a.body.data(), static_cast<int>(a.body.size()), ms, true) !=
                               static_cast<int>(a.body.size())) {
      return a;
    }
    a.arrived = true;
    return a;
  }
  Answer Call(std::string_view function, const Bytes& body) {
    if (!Send(Request(function, body))) return {};
    return Read();
  }
  // True when the daemon closed the connection within `ms`.
  bool ClosedByPeer(long ms) {
    uint8_t byte;
    return socket_.Receive(&byte, 1, ms, false) == 0;
  }
  void Close() { socket_.Close(); }

 private:
  TcpSocket socket_;
  bool connected_ = false;
};

// Everything a command leaves behind: status, sense (32 bytes and the stored
// key/ASC/ASCQ) and the data buffer.
struct Outcome {
  int32_t status = 0;
  SenseStatus sense_status = 0;
  Bytes sense;
  Bytes data;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "status " << o.status << " sense " << std::hex << o.sense_status << std::dec << " data "
             << o.data.size() << " bytes";
}

// Runs one command; `data` is the data-out block when `write`, else its size
// gives the data-in length (the buffer starts zeroed).
inline Outcome Exec(ScsiPassThrough& p, const Bytes& cdb, Bytes data, bool write, uint32_t timeout = 180) {
  Outcome o;
  o.sense.assign(kSenseBufferSize, 0);
  o.status = p.ExecCommand(cdb.data(), static_cast<int>(cdb.size()), data.empty() ? nullptr : data.data(),
                           static_cast<uint32_t>(data.size()), o.sense.data(), write, timeout);
  o.sense_status = p.GetSense();
  if (!write) o.data = std::move(data);
  return o;
}

inline Outcome In(ScsiPassThrough& p, const Bytes& cdb, size_t length) { return Exec(p, cdb, Bytes(length, 0), false); }

}  // namespace sorvel::remote_test
