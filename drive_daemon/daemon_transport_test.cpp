// The daemon's transport over many connections and at its stop: every ended
// session gives back its descriptor and thread, and a stop ends sessions that
// are still connected without waiting out their silence limit.
#include "drive_daemon/daemon_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "drive_daemon/remote_test_support.h"
#include "native_common/little_endian.h"
#include "native_common/remote_scsi_protocol.h"

namespace sorvel {
namespace {

using remote_test::WaitFor;

using remote_test::Bytes;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

size_t ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

Bytes UnknownRequest() {
  DaemonHeader h;
  SetQrntpName(h.magic, sizeof h.magic, kQrntpMagic);
  SetQrntpName(h.subsystem, sizeof h.subsystem, kRemoteScsiSubsystem);
  SetQrntpName(h.function, sizeof h.function, "Nothing");
  Bytes bytes(kQrntpHeaderSize);
  h.Encode(bytes.data());
  return bytes;
}

// Sends one request and reads its (header-only) answer.
bool RoundTrip(TcpSocket& socket) {
  const Bytes request = UnknownRequest();
  uint8_t answer[kQrntpHeaderSize];
  return socket.Send(request.data(), static_cast<int>(request.size()), 1000) == static_cast<int>(request.size()) &&
         socket.Receive(answer, sizeof answer, 2000, true) == static_cast<int>(sizeof answer);
}

// A request of `body_length` bytes of a function nobody handles (answered
// with an empty header).
Bytes UnknownRequestWithBody(size_t body_length) {
  Bytes bytes = UnknownRequest();
  bytes.resize(kQrntpHeaderSize + body_length, 0x5A);
  PutLe16(bytes.data(), static_cast<uint16_t>(bytes.size()));
  return bytes;
}

Bytes KeepAlive() {
  Bytes bytes(kQrntpHeaderSize);
  QRNTPHeader::Make(kQrntpOneWaySubsystem, kQrntpKeepAlive, kQrntpOneWay, 0).Encode(bytes.data());
  return bytes;
}

// Requests as the stream may bring them: one cut into single bytes, several
// (with a keep-alive among them) in one segment, and a large one joined to a
// small one. Each request gets its answer, in order, on one session.
TEST(DaemonTransport, RequestsInPiecesOrJoinedAreAnsweredInStep) {
  DaemonTransport transport{std::string(kRemoteScsiSubsystem)};
  ASSERT_TRUE(transport.Start(0, 2));
  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", transport.port(), 1000));
  auto answers = [&socket](int count) {
    for (int i = 0; i < count; ++i) {
      uint8_t answer[kQrntpHeaderSize];
      if (socket.Receive(answer, sizeof answer, 2000, true) != static_cast<int>(sizeof answer)) return false;
      if (GetLe16(answer) != kQrntpHeaderSize) return false;
    }
    return true;
  };
  const Bytes one = UnknownRequestWithBody(48);
  for (uint8_t byte : one) ASSERT_EQ(socket.Send(&byte, 1, 1000), 1);
  EXPECT_TRUE(answers(1));

  Bytes joined;
  for (const Bytes& part : {one, KeepAlive(), UnknownRequest(), one, KeepAlive()}) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  ASSERT_EQ(socket.Send(joined.data(), static_cast<int>(joined.size()), 1000), static_cast<int>(joined.size()));
  EXPECT_TRUE(answers(3));

  joined = UnknownRequestWithBody(kQrntpMaxBody);
  joined.insert(joined.end(), one.begin(), one.end());
  const Bytes big_after_small = UnknownRequestWithBody(5000);
  joined.insert(joined.end(), big_after_small.begin(), big_after_small.end());
  ASSERT_EQ(socket.Send(joined.data(), static_cast<int>(joined.size()), 1000), static_cast<int>(joined.size()));
  EXPECT_TRUE(answers(3));
  EXPECT_TRUE(RoundTrip(socket));
  EXPECT_EQ(transport.ActiveSessions(), 1u);
}

TEST(DaemonTransport, ManyConnectionsLeaveNoDescriptorOrThreadBehind) {
  constexpr uint32_t kLimit = 4;
  DaemonTransport transport{std::string(kRemoteScsiSubsystem)};
  ASSERT_TRUE(transport.Start(0, kLimit));
  const size_t descriptors = OpenDescriptors();
  const size_t threads = ThreadCount();
  for (int round = 0; round < 150; ++round) {
    TcpSocket peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", transport.port(), 2000)) << round;
    ASSERT_TRUE(RoundTrip(peer)) << round;
    peer.Close();
    // The next connection may meet the session of this one still ending.
    if (round % 3 == 2) {
      ASSERT_TRUE(WaitFor([&] { return transport.ActiveSessions() == 0; })) << round;
    }
  }
  EXPECT_TRUE(WaitFor([&] { return transport.ActiveSessions() == 0; }));
  EXPECT_LE(transport.SlotCount(), kLimit);
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= descriptors && ThreadCount() <= threads; }))
      << OpenDescriptors() << " descriptors (" << descriptors << " before), " << ThreadCount() << " threads ("
      << threads << " before)";
  transport.Stop();
}

TEST(DaemonTransport, EndedSessionFreesItsSlotForTheNextConnection) {
  DaemonTransport transport{std::string(kRemoteScsiSubsystem)};
  ASSERT_TRUE(transport.Start(0, 1));
  for (int round = 0; round < 40; ++round) {
    TcpSocket peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", transport.port(), 2000)) << round;
    ASSERT_TRUE(RoundTrip(peer)) << round;  // served, not closed for want of a slot
    peer.Close();
    ASSERT_TRUE(WaitFor([&] { return transport.ActiveSessions() == 0; })) << round;
  }
  EXPECT_EQ(transport.SlotCount(), 1u);
  transport.Stop();
}

// Connections beyond the limit (1 here) wait for a slot in order of arrival:
// one that frees goes to the connection that waited longest, with what it
// sent meanwhile; one that none frees for is closed unanswered after the slot
// wait; one beyond the waiting room is closed at once.
TEST(DaemonTransport, ConnectionsBeyondTheLimitWaitForASlotInTurn) {
  auto connect = [](uint16_t port) {
    auto socket = std::make_unique<TcpSocket>();
    EXPECT_TRUE(socket->Connect("127.0.0.1", port, 2000));
    return socket;
  };
  const Bytes request = UnknownRequest();
  auto send = [&](TcpSocket& socket) {
    return socket.Send(request.data(), static_cast<int>(request.size()), 1000) == static_cast<int>(request.size());
  };
  auto answered = [](TcpSocket& socket) {
    uint8_t answer[kQrntpHeaderSize];
    return socket.Receive(answer, sizeof answer, 5000, true) == static_cast<int>(sizeof answer);
  };
  // Closed by the daemon within `ms`, with nothing sent before.
  auto closed_unanswered = [](TcpSocket& socket, long ms) {
    uint8_t byte = 0;
    return socket.Receive(&byte, 1, ms, false) == 0;
  };
  struct Case {
    const char* name;
    std::function<void(DaemonTransport&, TcpSocket& holder)> run;
  };
  const Case cases[] = {
      {"slots go to the connections in turn",
       [&](DaemonTransport& transport, TcpSocket& holder) {
         auto second = connect(transport.port());
         auto third = connect(transport.port());
         ASSERT_TRUE(WaitFor([&] { return transport.WaitingConnections() == 2; }));
         ASSERT_TRUE(send(*second));
         ASSERT_TRUE(send(*third));
         holder.Close();
         EXPECT_TRUE(answered(*second));
         EXPECT_EQ(transport.WaitingConnections(), 1u);  // the third waits on behind the second
         second->Close();
         EXPECT_TRUE(answered(*third));
         EXPECT_EQ(transport.WaitingConnections(), 0u);
       }},
      {"no slot comes free in time",
       [&](DaemonTransport& transport, TcpSocket& holder) {
         auto late = connect(transport.port());
         ASSERT_TRUE(send(*late));
         ASSERT_TRUE(WaitFor([&] { return transport.WaitingConnections() == 1; }));
         const auto start = std::chrono::steady_clock::now();
         // The holder stays in its slot meanwhile, sending within the silence limit.
         bool closed = false;
         for (int i = 0; i < 20 && !closed; ++i) {
           EXPECT_TRUE(RoundTrip(holder));
           closed = closed_unanswered(*late, 500);
         }
         const auto waited = std::chrono::steady_clock::now() - start;
         EXPECT_TRUE(closed);
         // What is tested is the wait itself.
         EXPECT_GE(waited, std::chrono::milliseconds(DaemonTransport::kSlotWaitMs - 100));
         EXPECT_EQ(transport.WaitingConnections(), 0u);
         EXPECT_TRUE(RoundTrip(holder));
       }},
      {"no room to wait",
       [&](DaemonTransport& transport, TcpSocket& holder) {
         const size_t room = DaemonTransport::kWaitingRoom(1);
         std::vector<std::unique_ptr<TcpSocket>> waiting;
         for (size_t i = 0; i < room; ++i) waiting.push_back(connect(transport.port()));
         ASSERT_TRUE(WaitFor([&] { return transport.WaitingConnections() == room; }));
         auto extra = connect(transport.port());
         EXPECT_TRUE(closed_unanswered(*extra, 2000));
         EXPECT_EQ(transport.WaitingConnections(), room);
         EXPECT_TRUE(RoundTrip(holder));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonTransport transport{std::string(kRemoteScsiSubsystem)};
    ASSERT_TRUE(transport.Start(0, 1));
    auto holder = connect(transport.port());
    ASSERT_TRUE(RoundTrip(*holder));
    c.run(transport, *holder);
    transport.Stop();
    EXPECT_EQ(transport.WaitingConnections(), 0u);
  }
}

TEST(DaemonTransport, StopEndsConnectedSessionsWithoutWaitingForSilence) {
  constexpr uint32_t kLimit = 3;
  DaemonTransport transport{std::string(kRemoteScsiSubsystem)};
  ASSERT_TRUE(transport.Start(0, kLimit));
  const uint16_t port = transport.port();
  const size_t threads = ThreadCount();
  std::vector<std::unique_ptr<TcpSocket>> peers;
  for (uint32_t i = 0; i < kLimit; ++i) {
    peers.push_back(std::make_unique<TcpSocket>());
    ASSERT_TRUE(peers.back()->Connect("127.0.0.1", port, 2000));
    ASSERT_TRUE(RoundTrip(*peers.back()));
  }
  ASSERT_TRUE(WaitFor([&] { return transport.ActiveSessions() == kLimit; }));
  const auto start = std::chrono::steady_clock::now();
  transport.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), DaemonTransport::kSilenceLimitMs);
  EXPECT_FALSE(transport.IsRunning());
  EXPECT_EQ(transport.ActiveSessions(), 0u);
  EXPECT_EQ(transport.SlotCount(), 0u);
  // A joined thread leaves the process's task list a moment later.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() < threads; }));
  for (auto& peer : peers) {
    uint8_t byte = 0;
    EXPECT_LE(peer->Receive(&byte, 1, 1000, true), 0);  // closed by the daemon
  }
  EXPECT_FALSE(remote_test::Connects(port));
  // A stopped transport starts again.
  ASSERT_TRUE(transport.Start(0, kLimit));
  TcpSocket again;
  ASSERT_TRUE(again.Connect("127.0.0.1", transport.port(), 2000));
  EXPECT_TRUE(RoundTrip(again));
  transport.Stop();
}

}  // namespace
}  // namespace sorvel
