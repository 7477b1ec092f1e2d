// Peers that try to hold every slot of the daemon by trickling bytes: each is
// dropped within the silence limit, and a well-formed client is served while
// they keep reconnecting. Traffic stays on 127.0.0.1; every loop is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive_daemon/daemon_packet.h"
#include "drive_daemon/remote_scsi_handler.h"
#include "drive_daemon/remote_test_support.h"
#include "native_common/remote_scsi_client.h"
#include "native_common/remote_scsi_protocol.h"
#include "testing/test_paths.h"
#include "testing/wait_until.h"

namespace sorvel {
namespace {

using namespace remote_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLimit = 20;
constexpr long kStaggerMs = 100;
// How much later than the silence limit a trickler may see its drop on a
// loaded machine (the accept and the close wait for their turns); a daemon
// that gave the body a limit of its own would keep the valid headers about
// 5.75 s.
constexpr long kRoomMs = 1500;

// What a trickler sends, one byte at a time: a valid header whose body would
// take longer than the limit, or junk whose "header" is invalid.
Bytes TrickleBytes(bool valid_header) {
  if (!valid_header) return Bytes(4000, 'Z');
  DaemonHeader h;
  h.total_length = 50 + 1000;
  SetQrntpName(h.magic, sizeof h.magic, kQrntpMagic);
  SetQrntpName(h.subsystem, sizeof h.subsystem, kRemoteScsiSubsystem);
  SetQrntpName(h.function, sizeof h.function, "ExecCommand");
  Bytes bytes(50);
  h.Encode(bytes.data());
  bytes.resize(50 + 1000, 0);
  return bytes;
}

// Connects and trickles until the daemon closes the connection or `stop`;
// returns how long the connection lived (or -1 ms when it never connected).
// A byte every 55 ms: a valid header takes 2.75 s, just within the limit.
std::chrono::milliseconds TrickleOnce(uint16_t port, const Bytes& bytes, const std::atomic<bool>& stop) {
  TcpSocket socket;
  if (!socket.Connect("127.0.0.1", port, 500)) return std::chrono::milliseconds(-1);
  const auto start = Clock::now();
  for (size_t i = 0; i < bytes.size() && !stop; ++i) {
    if (socket.Send(&bytes[i], 1, 200) != 1) break;
    uint8_t byte;
    // 55 ms between bytes; a closed connection shows at once.
    if (socket.Receive(&byte, 1, 55, false) == 0) break;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(DaemonTrickle, TricklersAreDroppedAndAClientIsServed) {
  testing::ScratchDir dir;
  const std::string map = "D:=emu:" + (dir / "d").string() + ",medium=dvd-r";
  DaemonRemoteScsiServer server(MapFactory(map));
  for (int i = 0; i < 26; ++i) server.SetDriveEnabled(i, i == 3);
  ASSERT_TRUE(server.Start(0, kLimit));
  const uint16_t port = server.port();

  // The tricklers go on until the test has seen what it needs (bounded).
  std::atomic<bool> stop{false};
  const auto end = Clock::now() + std::chrono::seconds(120);
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> lives;
  std::atomic<int> connected{0};
  std::atomic<int> dropped_once{0};  // tricklers the daemon dropped at least once
  std::atomic<int> connections{0};
  std::vector<std::thread> tricklers;
  for (uint32_t t = 0; t < kLimit; ++t) {
    tricklers.emplace_back([&, t] {
      const Bytes bytes = TrickleBytes(t % 2 == 0);
      // Staggered starts, as independent peers would come: their drops are
      // spread over the silence limit instead of freeing every slot in one
      // burst, which a client on a loaded machine could miss.
      std::this_thread::sleep_for(std::chrono::milliseconds(kStaggerMs * t));
      bool first = true;
      bool dropped = false;
      // Reconnect as soon as dropped, until the end of the test.
      for (int round = 0; round < 1000 && !stop && Clock::now() < end; ++round) {
        const auto life = TrickleOnce(port, bytes, stop);
        if (life.count() < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        ++connections;
        if (first) {
          first = false;
          ++connected;
        }
        if (stop) break;  // cut short by the test's end, not by the daemon
        if (!dropped) {
          dropped = true;
          ++dropped_once;
        }
        std::lock_guard<std::mutex> lock(mutex);
        lives.push_back(life);
      }
    });
  }
  // Every slot is taken before the client starts.
  EXPECT_TRUE(testing::WaitUntil([&] { return connected.load() == static_cast<int>(kLimit); }));

  // The client tries until served while the tricklers keep reconnecting.
  bool served = false;
  RemoteScsiClient client(MapPassThrough(map));
  const auto client_end = Clock::now() + testing::kStateWait;
  for (int i = 0; i < 3000 && !served && Clock::now() < client_end; ++i) {
    if (client.Open("\\\\127.0.0.1:" + std::to_string(port) + "\\D:")) {
      served = In(client, Cdb10(0x00), 0).status == 0;
      client.Close();
    }
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int connections_when_served = connections.load();
  // Every trickler was dropped at least once, and came back after the client was served.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return dropped_once.load() == static_cast<int>(kLimit) && connections.load() > connections_when_served;
  }));
  stop = true;
  for (auto& t : tricklers) t.join();
  server.Stop();

  EXPECT_TRUE(served);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(lives.size(), kLimit);
  for (const auto& life : lives) {
    // Dropped within the limit, counted from the accept. The time is what is
    // tested; the room is for a loaded machine.
    EXPECT_LT(life.count(), DaemonTransport::kSilenceLimitMs + kRoomMs);
  }
}

}  // namespace
}  // namespace sorvel
