/*
 * Tests the socket layer over loopback: TcpSocket connect, accept, send and receive with their
 * time-outs and failure results, UdpSocket datagrams, and SocketSet waits, including descriptors
 * above 1,024. TcpPair builds a listener, a client and the accepted server end, and ClosedPort
 * gives a port that refuses connections. Timings are checked against loose upper bounds only, so a
 * slow machine does not fail them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "native_common/socket_set.h"
#include "native_common/socket_support.h"
#include "native_common/tcp_socket.h"
#include "native_common/udp_socket.h"

namespace sorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The upper bounds on times below tell a time-out that ends from a wait that
// does not (or one that waits for a longer limit); they leave room for a
// loaded machine.
constexpr long long kEndedMs = 5000;

long long MsSince(steady_clock::time_point start) {
  // The steady clock keeps a wall-clock change during a test from skewing the elapsed
  // milliseconds.
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// A connected pair over 127.0.0.1: client end and the accepted server end.
struct TcpPair {
  TcpSocket listener;
  TcpSocket client;
  std::unique_ptr<TcpSocket> server;

  TcpPair() {
    // Port 0 lets the system pick a free port, which LocalPort then hands to Connect. Failures
    // here are only recorded, so a test that uses the server end checks it for null itself.
    EXPECT_TRUE(listener.Listen(0, 4));
    EXPECT_TRUE(client.Connect("127.0.0.1", listener.LocalPort(), 1000));
    server = listener.Accept(1000);
    EXPECT_NE(server, nullptr);
  }
};

// A loopback port with nothing listening on it.
uint16_t ClosedPort() {
  TcpSocket s;
  EXPECT_TRUE(s.Listen(0, 1));
  // The port number is read before the close, while the socket still holds it.
  uint16_t port = s.LocalPort();
  s.Close();
  return port;
}

TEST(TimeoutRuleTest, ZeroOrLessMeansNoLimit) {
  EXPECT_EQ(PollTimeoutMs(0), -1);
  EXPECT_EQ(PollTimeoutMs(-5), -1);
  EXPECT_EQ(PollTimeoutMs(10), 10);
  EXPECT_EQ(PollTimeoutMs(1500), 1500);
  // Values above the int range are clamped: 0x100000000 (4,294,967,296 ms) gives 0x7FFFFFFF.
  EXPECT_EQ(PollTimeoutMs(0x100000000L), 0x7FFFFFFF);
}

TEST(TcpSocketTest, ConnectAcceptRecordsAddresses) {
  TcpPair pair;
  ASSERT_NE(pair.server, nullptr);
  EXPECT_EQ(pair.client.mode(), TcpSocket::kConnected);
  EXPECT_EQ(pair.server->mode(), TcpSocket::kConnected);
  EXPECT_EQ(pair.client.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(pair.client.PeerPort(), pair.listener.LocalPort());
  // The accepted end's peer port is the client's own local port.
  EXPECT_EQ(pair.server->PeerPort(), pair.client.LocalPort());
  EXPECT_EQ(pair.server->LocalAddress(), "127.0.0.1");
  // Only one socket per object.
  EXPECT_FALSE(pair.client.Connect("127.0.0.1", pair.listener.LocalPort(), 100));
  EXPECT_FALSE(pair.listener.Listen(0, 1));
  const char text[] = "hello";
  EXPECT_EQ(pair.client.Send(text, 5, 1000), 5);
  char buffer[16] = {};
  // With exact set, receiving goes on until all 5 bytes are in.
  EXPECT_EQ(pair.server->Receive(buffer, 5, 1000, true), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST(TcpSocketTest, RefusedConnectFailsPromptly) {
  uint16_t port = ClosedPort();
  // Both the bounded non-blocking connect (3000) and the blocking one (0) must see the refusal.
  for (long ms : {3000L, 0L}) {
    TcpSocket s;
    auto start = steady_clock::now();
    EXPECT_FALSE(s.Connect("127.0.0.1", port, ms)) << ms;
    EXPECT_LT(MsSince(start), 2500) << ms;  // refused at once, not at the 3-s time-out
    // A failed Connect leaves no socket open.
    EXPECT_FALSE(s.IsOpen());
  }
  TcpSocket s;
  // An empty host fails as well.
  EXPECT_FALSE(s.Connect("", port, 100));
}

TEST(TcpSocketTest, ReceiveTimesOut) {
  TcpPair pair;
  char buffer[8];
  auto start = steady_clock::now();
  // Nothing was sent, so the 10-ms wait expires and Receive gives -1.
  EXPECT_EQ(pair.client.Receive(buffer, sizeof buffer, 10, false), -1);
  long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 9);
  EXPECT_LT(elapsed, kEndedMs);
  // A zero length gives -1 before any wait, as does a receive on a socket never opened.
  EXPECT_EQ(pair.client.Receive(buffer, 0, 10, false), -1);
  TcpSocket none;
  EXPECT_EQ(none.Receive(buffer, 8, 10, false), -1);
}

TEST(TcpSocketTest, ShortExactReceiveIsFailure) {
  TcpPair pair;
  std::vector<char> data(20, 'x');
  ASSERT_EQ(pair.server->Send(data.data(), 20, 1000), 20);
  char buffer[50];
  // Only 20 of the 50 bytes come, so the wait for the rest times out after 50 ms. A time-out gives
  // -1 even though 20 bytes were already read.
  EXPECT_EQ(pair.client.Receive(buffer, 50, 50, true), -1);
}

TEST(TcpSocketTest, NonExactReceiveTakesWhatIsThere) {
  TcpPair pair;
  ASSERT_EQ(pair.server->Send("abc", 3, 1000), 3);
  char buffer[50];
  // Without exact, one recv returns what is buffered: 3 of the 50 asked for.
  EXPECT_EQ(pair.client.Receive(buffer, 50, 1000, false), 3);
}

TEST(TcpSocketTest, PeerCloseEndsReceiveWithBytesSoFar) {
  TcpPair pair;
  std::vector<char> data(20, 'y');
  ASSERT_EQ(pair.server->Send(data.data(), 20, 1000), 20);
  EXPECT_TRUE(pair.server->Close());
  // The second Close has no socket left and returns false.
  EXPECT_FALSE(pair.server->Close());
  char buffer[50];
  // The peer's close ends the exact loop with the 20 bytes read so far, not -1.
  EXPECT_EQ(pair.client.Receive(buffer, 50, 1000, true), 20);
  // End of stream counts as readable, and the receive after it reads 0 bytes.
  EXPECT_TRUE(pair.client.IsReadable());
  EXPECT_EQ(pair.client.Receive(buffer, 50, 1000, true), 0);
}

TEST(TcpSocketTest, SendToClosedPeerRaisesNoSigpipe) {
  struct sigaction old_action {};
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  // SIGPIPE is set to its default action, which ends the process. If Send raised the signal, the
  // test would die instead of reaching its check.
  sigaction(SIGPIPE, &action, &old_action);
  TcpPair pair;
  pair.server->Close();
  std::vector<char> data(4096, 'z');
  int result = 4096;
  // The first sends may still fit into the buffer before the reset comes back, so up to 200 sends
  // of 4,096 bytes give it time to arrive.
  for (int i = 0; i < 200 && result == 4096; ++i) result = pair.client.Send(data.data(), 4096, 100);
  EXPECT_LT(result, 4096);  // the reset is reported, and the process is still alive
  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(TcpSocketTest, SendToStalledPeerStopsAtTimeOut) {
  TcpPair pair;
  // Nobody reads the server end, so 8 MiB cannot all be taken in and the send stops when its 50-ms
  // limit runs out.
  std::vector<char> data(8 << 20, 'q');
  auto start = steady_clock::now();
  int sent = pair.client.Send(data.data(), static_cast<int>(data.size()), 50);
  EXPECT_LT(sent, static_cast<int>(data.size()));
  EXPECT_LT(MsSince(start), kEndedMs);
}

// Each packet goes out in one send and waits for its answer: both ends send
// without holding small segments back.
TEST(TcpSocketTest, ConnectedAndAcceptedEndsSendWithoutDelay) {
  TcpPair pair;
  for (int fd : {pair.client.handle(), pair.server->handle()}) {
    int on = 0;
    socklen_t len = sizeof on;
    // TCP_NODELAY is read back from both descriptors; a nonzero value means it is on.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
  }
}

// A send larger than the socket buffers waits for room and delivers every
// byte in order to a reader that takes them slowly.
TEST(TcpSocketTest, SendLargerThanTheBuffersArrivesWhole) {
  TcpPair pair;
  std::vector<uint8_t> data(4 << 20);
  // The pattern depends on position, so a lost, repeated or reordered chunk makes the final
  // comparison fail.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::vector<uint8_t> chunk(100000);
    while (got.size() < data.size()) {
      const int n = pair.server->Receive(chunk.data(), static_cast<int>(chunk.size()), 5000, false);
      // A time-out or close ends the reader early, and the comparison then fails.
      if (n <= 0) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      // The reader sleeps 1 ms per chunk for the first MiB, so the sender has to wait for room
      // repeatedly.
      if (got.size() < (1u << 20)) std::this_thread::sleep_for(milliseconds(1));
    }
  });
  // The 20-s limit covers the whole send across all its waits.
  EXPECT_EQ(pair.client.Send(data.data(), static_cast<int>(data.size()), 20000), static_cast<int>(data.size()));
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST(TcpSocketTest, ListenAgainRightAfterClose) {
  uint16_t port;
  {
    TcpPair pair;
    port = pair.listener.LocalPort();
    ASSERT_EQ(pair.client.Send("x", 1, 100), 1);
    // The server side closes first, leaving its end in TIME_WAIT.
    pair.server->Close();
    pair.client.Close();
    pair.listener.Close();
  }
  TcpSocket again;
  // SO_REUSEADDR lets the same port be listened on again while the old connection is in TIME_WAIT.
  EXPECT_TRUE(again.Listen(port, 4));
  EXPECT_EQ(again.LocalPort(), port);
}

TEST(TcpSocketTest, AcceptTimesOut) {
  TcpSocket listener;
  ASSERT_TRUE(listener.Listen(0, 1));
  auto start = steady_clock::now();
  // No client connects, so the 10-ms wait ends with nullptr.
  EXPECT_EQ(listener.Accept(10), nullptr);
  EXPECT_LT(MsSince(start), kEndedMs);
  TcpSocket unopened;
  // A socket that is not listening gives nullptr.
  EXPECT_EQ(unopened.Accept(10), nullptr);
}

TEST(UdpSocketTest, DatagramRoundTripWithSender) {
  UdpSocket receiver, sender;
  ASSERT_TRUE(receiver.Bind(0));
  ASSERT_TRUE(sender.Bind(0));
  // A socket that is already bound cannot be bound again.
  EXPECT_FALSE(receiver.Bind(0));
  EXPECT_EQ(sender.SendTo("127.0.0.1", receiver.LocalPort(), "ping", 4), 4);
  char buffer[50];
  std::string address;
  uint16_t port = 0;
  // ReceiveFrom reports the sender's address and its bound port.
  EXPECT_EQ(receiver.ReceiveFrom(&address, &port, buffer, 50, 1000), 4);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, sender.LocalPort());
  // An empty host sends nothing and gives 0.
  EXPECT_EQ(sender.SendTo("", receiver.LocalPort(), "ping", 4), 0);
}

TEST(UdpSocketTest, OversizedDatagramIsRejected) {
  UdpSocket receiver, sender;
  ASSERT_TRUE(receiver.Bind(0));
  ASSERT_TRUE(sender.Create());
  std::vector<char> big(60, 'b'), exact(50, 'e');
  ASSERT_EQ(sender.SendTo("127.0.0.1", receiver.LocalPort(), big.data(), 60), 60);
  ASSERT_EQ(sender.SendTo("127.0.0.1", receiver.LocalPort(), exact.data(), 50), 50);
  char buffer[50];
  // The 60-byte datagram does not fit the 50-byte buffer and gives -1 rather than a cut copy. Null
  // address and port pointers are accepted.
  EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, 50, 1000), -1);
  // The oversized datagram is gone, so the next receive gets the 50-byte one whole.
  EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, 50, 1000), 50);
  EXPECT_EQ(buffer[0], 'e');
}

TEST(UdpSocketTest, ReceiveTimesOut) {
  UdpSocket receiver;
  ASSERT_TRUE(receiver.Bind(0));
  char buffer[8];
  auto start = steady_clock::now();
  EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, 8, 10), -1);
  EXPECT_LT(MsSince(start), kEndedMs);
}

TEST(UdpSocketTest, LoopbackBroadcastNeedsTheOption) {
  UdpSocket receiver, sender;
  ASSERT_TRUE(receiver.Bind(0));
  ASSERT_TRUE(sender.Create());
  // Sending to the loopback broadcast address gives 0 until SetBroadcast(true).
  EXPECT_EQ(sender.SendTo("127.255.255.255", receiver.LocalPort(), "b", 1), 0);
  ASSERT_TRUE(sender.SetBroadcast(true));
  EXPECT_EQ(sender.SendTo("127.255.255.255", receiver.LocalPort(), "b", 1), 1);
  char buffer[8];
  EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, 8, 1000), 1);
}

TEST(SocketSetTest, AddRemoveAndWait) {
  TcpPair pair;
  SocketSet set;
  // The client is watched for reading only, and a second Add of it or an Add of -1 is refused.
  EXPECT_TRUE(set.Add(pair.client.handle(), true, false));
  EXPECT_FALSE(set.Add(pair.client.handle()));
  EXPECT_FALSE(set.Add(-1));
  // No data yet, so the 5-ms wait returns 0 ready sockets.
  EXPECT_EQ(set.Wait(5), 0);
  EXPECT_FALSE(set.IsReadable(pair.client.handle()));
  ASSERT_EQ(pair.server->Send("d", 1, 100), 1);
  // Wait returns the number of ready sockets.
  EXPECT_EQ(set.Wait(1000), 1);
  EXPECT_TRUE(set.IsReadable(pair.client.handle()));
  EXPECT_FALSE(set.IsWritable(pair.client.handle()));
  EXPECT_TRUE(set.Add(pair.server->handle()));  // read and write
  // The client is readable and the server end writable, so 2 are ready.
  EXPECT_EQ(set.Wait(1000), 2);
  EXPECT_TRUE(set.IsWritable(pair.server->handle()));
  EXPECT_TRUE(set.Remove(pair.client.handle()));
  // Removing a socket that is no longer in the set returns false.
  EXPECT_FALSE(set.Remove(pair.client.handle()));
  EXPECT_FALSE(set.IsReadable(pair.client.handle()));
  set.Clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.Wait(0), -1);  // empty and unlimited would never return
}

TEST(SocketSetTest, WorksWithDescriptorsAbove1024) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  if (limit.rlim_cur < 2048) {
    // The soft limit is raised towards 2,048, but never above the hard limit.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, 1200u) << "cannot raise the descriptor limit above 1,024";
  // Fill the low descriptors so the pair's descriptors land above 1,024.
  std::vector<int> fillers;
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  // 1,100 duplicates of one /dev/null descriptor take the low numbers, so the sockets made next
  // land above 1,024, past select's FD_SETSIZE.
  for (int i = 0; i < 1100; ++i) {
    int fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  {
    TcpPair pair;
    ASSERT_NE(pair.server, nullptr);
    EXPECT_GT(pair.client.handle(), 1024);
    EXPECT_GT(pair.server->handle(), 1024);
    SocketSet set;
    // Watching the fillers too makes the set hold more than 1,100 descriptors.
    for (int fd : fillers) ASSERT_TRUE(set.Add(fd, false, true));
    ASSERT_TRUE(set.Add(pair.client.handle(), true, false));
    ASSERT_EQ(pair.server->Send("!", 1, 100), 1);
    // At least 1, because the filler descriptors may also be reported ready.
    EXPECT_GE(set.Wait(1000), 1);
    EXPECT_TRUE(set.IsReadable(pair.client.handle()));
    char c;
    EXPECT_EQ(pair.client.Receive(&c, 1, 100, true), 1);
    EXPECT_TRUE(pair.client.IsWritable());
    // The single byte has been read, so the client is writable but no longer readable.
    EXPECT_FALSE(pair.client.IsReadable());
  }
  // The descriptors and the old limit are restored so later tests start as before.
  for (int fd : fillers) close(fd);
  close(null_fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace sorvel
