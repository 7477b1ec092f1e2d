// The daemon against hostile peers: malformed headers, truncated bodies, bad
// lengths and fields, paths without terminator, junk and connection floods.
// It must not crash, never answer with bytes of earlier commands, and keep
// serving well-formed clients. Traffic stays on 127.0.0.1; loops are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "drive_daemon/daemon_packet.h"
#include "drive_daemon/remote_scsi_handler.h"
#include "drive_daemon/remote_test_support.h"
#include "native_common/little_endian.h"
#include "native_common/remote_scsi_client.h"
#include "native_common/remote_scsi_protocol.h"
#include "testing/cd_image_fixture.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

using namespace remote_test;

// Each test gets a fresh server: an ISO image holding one 200,000-byte file is built in a scratch
// directory, drive D is mapped onto it as a CD-ROM, and the daemon listens on a port the system
// picks, serving at most kLimit sessions at once.
class DaemonHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string data(200000, 0);
    // The bytes vary with position, so the image holds varied content rather than one repeated
    // value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
    auto iso = testing::MakeIsoImage(dir_.path(), "disc", {{"data.bin", data}});
    ASSERT_FALSE(iso.empty());
    // The same map string goes to the server's factory and to the client's pass-through in
    // ExpectServing, so both sides see the same drive D.
    map_ = "D:=emu:" + (dir_ / "d").string() + ",medium=cd-rom,image=" + iso.string();
    server_ = std::make_unique<DaemonRemoteScsiServer>(MapFactory(map_));
    // Index 3 is D (0 = A), so every other letter is disabled; the "Disabled" Open case relies on
    // E being off.
    for (int i = 0; i < 26; ++i) server_->SetDriveEnabled(i, i == 3);
    // Port 0 lets the system choose a free port, and port() then reports the one actually bound.
    ASSERT_TRUE(server_->Start(0, kLimit));
    port_ = server_->port();
  }

  // A well-formed client still gets its drive and its data.
  void ExpectServing() {
    // Checks the server end to end through the real client: it opens D by its remote path and
    // reads sector 16 with READ(10), opcode 0x28.
    RemoteScsiClient client(MapPassThrough(map_));
    // A slot or the drive may take a round to be freed.
    ASSERT_TRUE(WaitFor([&] { return client.Open("\\\\127.0.0.1:" + std::to_string(port_) + "\\D:"); }));
    Outcome read = In(client, Cdb10(0x28, 16, 1), 2048);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data[1], 'C');  // "CD001" of the primary volume descriptor
  }

  // Polls until the server reports zero active sessions, which means every earlier session has
  // ended and released its drive and slot.
  bool WaitForNoSessions() {
    return WaitFor([this] { return server_->ActiveSessions() == 0; });
  }

  // The session limit is kept small, so the flood test can fill every slot and the waiting room
  // with only a few sockets.
  static constexpr uint32_t kLimit = 4;
  testing::ScratchDir dir_;
  std::string map_;
  std::unique_ptr<DaemonRemoteScsiServer> server_;
  uint16_t port_ = 0;
};

// A refused ExecCommand is still answered under its own name, with a reply of exactly the header
// size: result -1, no data, and 32 sense bytes of 0xFF. This separates a refusal from a command
// that ran and failed.
void ExpectRefused(const Answer& a) {
  ASSERT_TRUE(a.arrived);
  EXPECT_EQ(a.function, "ExecCommand");
  ASSERT_EQ(a.body.size(), kExecCommandReplySize);
  ExecCommandReply reply = ExecCommandReply::Decode(a.body.data());
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.data_length, 0);
  EXPECT_EQ(Bytes(reply.sense, reply.sense + 32), Bytes(32, 0xFF));
}

// Describes one malformed ExecCommand block. `in` and `out` are the data-in and data-out lengths,
// and `appended` is how many 0x55 bytes follow the block as data-out.
struct BadExec {
  const char* name;
  int32_t in, timeout, cdb_length, out;
  int32_t appended;
};

void PrintTo(const BadExec& c, std::ostream* out) { *out << c.name; }


class DaemonBadExec : public DaemonHostile, public ::testing::WithParamInterface<BadExec> {};

// After the refused request, a valid 36-byte INQUIRY on the same connection must run with result 0
// and return header plus 36 bytes. This shows the bad block neither ended the session nor closed
// its drive.
TEST_P(DaemonBadExec, RefusedWithoutRunningAndTheSessionGoesOn) {
  const BadExec& c = GetParam();
  Peer peer(port_);
  ASSERT_TRUE(peer.connected());
  ASSERT_EQ(peer.Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
  ExpectRefused(peer.Call("ExecCommand", ExecBody(c.in, c.timeout, c.cdb_length, InquiryCdb(36), c.out,
                                                  Bytes(static_cast<size_t>(c.appended), 0x55))));
  Answer ok = peer.Call("ExecCommand", ExecBody(36, 180, 6, InquiryCdb(36), 0));
  ASSERT_TRUE(ok.arrived);
  EXPECT_EQ(ok.Result(), 0);
  EXPECT_EQ(ok.body.size(), kExecCommandReplySize + 36);
}

// A CDB length of 0, a negative one or one above 16 is refused, as are negative lengths and both
// directions at once (even with the 16 data-out bytes present). Data-in beyond kMaxDataInLength
// and a zero or negative timeout are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Fields, DaemonBadExec,
    ::testing::Values(BadExec{"CdbLength17", 36, 180, 17, 0, 0}, BadExec{"CdbLength32", 36, 180, 32, 0, 0},
                      BadExec{"CdbLength0", 36, 180, 0, 0, 0}, BadExec{"CdbLengthNegative", 36, 180, -1, 0, 0},
                      BadExec{"DataInNegative", -5, 180, 6, 0, 0}, BadExec{"DataOutNegative", 0, 180, 6, -5, 0},
                      BadExec{"BothDirections", 36, 180, 6, 16, 16},
                      BadExec{"DataInOverLimit", kMaxDataInLength + 1, 180, 6, 0, 0},
                      BadExec{"DataInHuge", 0x7FFFFFFF, 180, 6, 0, 0}, BadExec{"TimeoutZero", 36, 0, 6, 0, 0},
                      BadExec{"TimeoutNegative", 36, -1, 6, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every malformed request here still gets an answer, so the session goes on. An ExecCommand block
// that is too short gets its name back with an empty body, while an unhandled Open block or an
// unknown function gets neither a name nor a body.
TEST_F(DaemonHostile, IncompleteRequestsGetEmptyAnswers) {
  Peer peer(port_);
  ASSERT_EQ(peer.Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
  Answer shorter = peer.Call("ExecCommand", Bytes(47, 1));
  ASSERT_TRUE(shorter.arrived);
  EXPECT_EQ(shorter.function, "ExecCommand");
  EXPECT_TRUE(shorter.body.empty());
  // Data-out announced beyond the packet.
  Answer missing = peer.Call("ExecCommand", ExecBody(0, 180, 10, Cdb10(0x2A, 0, 2), 4096, Bytes(100, 7)));
  ASSERT_TRUE(missing.arrived);
  EXPECT_TRUE(missing.body.empty());
  // An "Open" block that is too short is not handled: no function name in the answer.
  Answer open = peer.Call("Open", Bytes(100, 0));
  ASSERT_TRUE(open.arrived);
  EXPECT_EQ(open.function, "");
  EXPECT_TRUE(open.body.empty());
  Answer unknown = peer.Call("FormatHardDisk", {});
  ASSERT_TRUE(unknown.arrived);
  EXPECT_EQ(unknown.function, "");
}

// `answer` is the Result the Open reply must carry: 1 when the drive was opened, 0 when it was
// not.
struct OpenCase {
  const char* name;
  Bytes body;
  int32_t answer;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }


// The whole path field is 'A' with no zero byte anywhere, so no string ends inside the block.
Bytes Unterminated() { return Bytes(kOpenRequestSize, 'A'); }
// The 6-character path and its zero at index 6 stay in place, and only the bytes after the
// terminator become 'Z'. Junk past the end of the string does not stop the open.
Bytes PathThenJunk() {
  Bytes b = OpenBody("\\\\.\\D:");
  std::fill(b.begin() + 7, b.end(), 'Z');
  return b;
}
// The block starts with the valid path, but 'x' follows at once instead of a terminator, so the
// string read is longer than "\\.\D:" and the open is refused.
Bytes DPathWithoutTerminator() {
  Bytes b(kOpenRequestSize, 'x');
  std::memcpy(b.data(), "\\\\.\\D:", 6);
  return b;
}

class DaemonOpen : public DaemonHostile, public ::testing::WithParamInterface<OpenCase> {};

// Open is answered under its own name in every case, and the result is 1 only when the path is
// exactly that of an enabled drive.
TEST_P(DaemonOpen, OnlyTheExactPathOfAnEnabledDrive) {
  Peer peer(port_);
  Answer a = peer.Call("Open", GetParam().body);
  ASSERT_TRUE(a.arrived);
  EXPECT_EQ(a.function, "Open");
  EXPECT_EQ(a.Result(), GetParam().answer);
}

// Matching is exact and case-sensitive: lower case, a missing colon, a single leading backslash,
// an extra path component, a Unix device path and an empty string all give 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, DaemonOpen,
    ::testing::Values(OpenCase{"Enabled", OpenBody("\\\\.\\D:"), 1}, OpenCase{"JunkAfterTerminator", PathThenJunk(), 1},
                      OpenCase{"Disabled", OpenBody("\\\\.\\E:"), 0}, OpenCase{"LowerCase", OpenBody("\\\\.\\d:"), 0},
                      OpenCase{"WithoutColon", OpenBody("\\\\.\\D"), 0},
                      OpenCase{"Fragment", OpenBody("\\.\\D:"), 0}, OpenCase{"Longer", OpenBody("\\\\.\\D:\\x"), 0},
                      OpenCase{"DevicePath", OpenBody("/dev/sr0"), 0}, OpenCase{"Empty", OpenBody(""), 0},
                      OpenCase{"NoTerminator", Unterminated(), 0},
                      OpenCase{"DriveWithoutTerminator", DPathWithoutTerminator(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Three packets go out in a single send, so the server must split them out of one stream. A packet
// of subsystem "SUBSYSTEM." and function "KEEPALIVE" carries a whole Close request as its body, a
// bare "KEEPALIVE" packet has no function, and a real Open comes last.
TEST_F(DaemonHostile, KeepAliveFormsAreSkippedInStep) {
  Peer peer(port_);
  Bytes stream;
  // The engine's keep-alive form, with a body that holds a request: the body
  // must be skipped, not run.
  Bytes inner = Request("Close", {});
  Bytes one_way = Packet("SUBSYSTEM.", "KEEPALIVE", inner);
  stream.insert(stream.end(), one_way.begin(), one_way.end());
  Bytes keep_alive = Packet("KEEPALIVE", "", {});
  stream.insert(stream.end(), keep_alive.begin(), keep_alive.end());
  Bytes good = Request("Open", OpenBody("\\\\.\\D:"));
  stream.insert(stream.end(), good.begin(), good.end());
  ASSERT_TRUE(peer.Send(stream));
  Answer a = peer.Read();
  ASSERT_TRUE(a.arrived);
  EXPECT_EQ(a.function, "Open");
  EXPECT_EQ(a.Result(), 1);
  EXPECT_FALSE(peer.Read(200).arrived);  // nothing else was answered
}

struct BadHeader {
  const char* name;
  Bytes packet;
};
void PrintTo(const BadHeader& c, std::ostream* out) { *out << c.name; }

// Changes the third byte of a well-formed Open request's header, leaving the rest of the header
// and the body intact.
Bytes WrongMagic() {
  Bytes bad = Request("Open", OpenBody("\\\\.\\D:"));
  bad[2] = 'X';
  return bad;
}
// Writes 10 as a 16-bit little-endian value into the first two bytes, the packet's total length,
// which makes it smaller than a header.
Bytes LengthBelowHeader() {
  Bytes tiny = Request("Close", {});
  PutLe16(tiny.data(), 10);
  return tiny;
}

class DaemonBadHeader : public DaemonHostile, public ::testing::WithParamInterface<BadHeader> {};

// A header that is no packet of this server ends the session at once: what
// follows it is never run, and the slot is free again.
TEST_P(DaemonBadHeader, EndsTheSessionAtOnce) {
  Peer peer(port_);
  ASSERT_TRUE(peer.connected());
  Bytes stream = GetParam().packet;
  Bytes good = Request("Open", OpenBody("\\\\.\\D:"));
  stream.insert(stream.end(), good.begin(), good.end());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.Send(stream));
  // No answer within a second shows that the good Open sent after the bad header was never run.
  EXPECT_FALSE(peer.Read(1000).arrived);
  EXPECT_TRUE(peer.ClosedByPeer(1000));
  // The close must come well before the silence limit, so it was caused by the bad header and not
  // by the peer going quiet.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(DaemonTransport::kSilenceLimitMs));
  EXPECT_TRUE(WaitForNoSessions());
  ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DaemonBadHeader,
    ::testing::Values(BadHeader{"WrongMagic", WrongMagic()},
                      BadHeader{"OtherSubsystem", Packet("OTHERSUBSY", "Open", OpenBody("\\\\.\\D:"))},
                      BadHeader{"LengthBelowHeader", LengthBelowHeader()},
                      BadHeader{"AllZero", Bytes(50, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// One peer announces 31 × 2,048 = 63,488 data-out bytes but sends only the first 3,000 bytes of
// the packet, then hangs up. The other session must still run READ CAPACITY (0x25) with result 0,
// so only the cut session ended.
TEST_F(DaemonHostile, TruncatedBodyEndsOnlyThatSession) {
  Peer other(port_);
  ASSERT_EQ(other.Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
  Peer peer(port_);
  Bytes cut = Request("ExecCommand", ExecBody(0, 180, 10, Cdb10(0x2A, 0, 31), 31 * 2048, Bytes(31 * 2048, 9)));
  cut.resize(3000);
  ASSERT_TRUE(peer.Send(cut));
  peer.Close();
  Answer still = other.Call("ExecCommand", ExecBody(8, 180, 10, Cdb10(0x25), 0));
  ASSERT_TRUE(still.arrived);
  EXPECT_EQ(still.Result(), 0);
  other.Close();
  EXPECT_TRUE(WaitForNoSessions());
  ExpectServing();
}

TEST_F(DaemonHostile, LargestPacketsBothWays) {
  Peer peer(port_);
  ASSERT_EQ(peer.Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
  // 65,485 body bytes: TotalLength 65535 exactly.
  Bytes data(static_cast<size_t>(kMaxDataOutLength), 0x11);
  // Data-out is the largest allowed; the answer carries only the reply header, because a write
  // returns no data.
  Answer write = peer.Call("ExecCommand", ExecBody(0, 180, 10, Cdb10(0x2A, 0, 31), kMaxDataOutLength, data));
  ASSERT_TRUE(write.arrived);
  ASSERT_EQ(write.body.size(), kExecCommandReplySize);
  EXPECT_EQ(write.Result(), 2);  // a pressed disc refuses writing
  // The reply to the largest data-in request fills the body to kQrntpMaxBody, so the largest
  // answer also fits in one packet.
  Answer read = peer.Call("ExecCommand", ExecBody(kMaxDataInLength, 180, 12, ReadCdCdb(16, 27, 0xF8), 0));
  ASSERT_TRUE(read.arrived);
  EXPECT_EQ(read.body.size(), kQrntpMaxBody);
}

TEST_F(DaemonHostile, AnswersNeverCarryEarlierData) {
  {
    Peer peer(port_);
    ASSERT_EQ(peer.Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
    Answer full = peer.Call("ExecCommand", ExecBody(26 * 2048, 180, 10, Cdb10(0x28, 18, 26), 0));
    ASSERT_EQ(full.Result(), 0);
    // The first read must return non-zero bytes; otherwise the all-zero checks that follow would
    // prove nothing.
    ASSERT_NE(Bytes(full.body.begin() + 40, full.body.end()), Bytes(26 * 2048, 0));
    // A failing read of the same size: the data bytes are all zero.
    Answer failed = peer.Call("ExecCommand", ExecBody(26 * 2048, 180, 10, Cdb10(0x28, 900000, 26), 0));
    ASSERT_EQ(failed.Result(), 2);
    ASSERT_EQ(failed.body.size(), 40u + 26 * 2048);
    EXPECT_EQ(Bytes(failed.body.begin() + 40, failed.body.end()), Bytes(26 * 2048, 0));
    // A short answer of the drive: the rest of the buffer is zero.
    Answer inquiry = peer.Call("ExecCommand", ExecBody(4096, 180, 6, InquiryCdb(255), 0));
    ASSERT_EQ(inquiry.Result(), 0);
    // INQUIRY allocates 255 bytes but data-in is 4,096, and the 3,841 bytes past the drive's
    // answer must be zero.
    EXPECT_EQ(Bytes(inquiry.body.begin() + 40 + 255, inquiry.body.end()), Bytes(4096 - 255, 0));
  }
  ASSERT_TRUE(WaitForNoSessions());
  // A new connection without a drive: result -1, sense 0xFF, zero data.
  Peer next(port_);
  // No Open was sent on this connection, so the command is refused. Its data area must still be
  // zeroed rather than filled with what the previous session read.
  Answer none = next.Call("ExecCommand", ExecBody(26 * 2048, 180, 10, Cdb10(0x28, 18, 26), 0));
  ASSERT_TRUE(none.arrived);
  ExecCommandReply reply = ExecCommandReply::Decode(none.body.data());
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(Bytes(reply.sense, reply.sense + 32), Bytes(32, 0xFF));
  EXPECT_EQ(Bytes(none.body.begin() + 40, none.body.end()), Bytes(26 * 2048, 0));
}

// First every slot is filled, then the waiting room, then 40 further connections that must be
// either refused by the kernel backlog or closed by the server. After that, the waiting
// connections must time out, and in the end the server must serve normally again.
TEST_F(DaemonHostile, ConnectionFloodBeyondTheLimit) {
  std::vector<std::unique_ptr<Peer>> held;
  for (uint32_t i = 0; i < kLimit; ++i) {
    held.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(held.back()->connected());
  }
  // Every held connection is served.
  EXPECT_EQ(held[0]->Call("Open", OpenBody("\\\\.\\D:")).Result(), 1);
  for (uint32_t i = 1; i < kLimit; ++i) EXPECT_EQ(held[i]->Call("Close", {}).function, "Close");
  // Beyond the limit, connections wait for a slot while there is room to
  // wait; beyond that, they are closed at once.
  const size_t room = DaemonTransport::kWaitingRoom(kLimit);
  std::vector<std::unique_ptr<Peer>> waiting;
  for (size_t i = 0; i < room; ++i) {
    waiting.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(waiting.back()->connected());
  }
  ASSERT_TRUE(WaitFor([&] { return server_->WaitingConnections() == room; }));
  for (int i = 0; i < 40; ++i) {
    Peer extra(port_, 300);
    if (!extra.connected()) continue;  // the backlog may refuse outright
    EXPECT_TRUE(extra.ClosedByPeer(2000)) << i;
  }
  EXPECT_LE(server_->WaitingConnections(), room);
  // No slot comes free (the held ones keep theirs): the waiting ones are
  // closed when their wait is over, unanswered.
  std::vector<bool> closed(room, false);
  size_t closed_count = 0;
  for (int round = 0; round < 40 && closed_count < room; ++round) {
    // The held sessions keep sending requests, so none of them ends and frees a slot while the
    // waiting connections age out.
    for (auto& h : held) EXPECT_EQ(h->Call("Close", {}).function, "Close");
    for (size_t i = 0; i < room; ++i) {
      if (!closed[i] && waiting[i]->ClosedByPeer(100)) {
        closed[i] = true;
        ++closed_count;
      }
    }
  }
  EXPECT_EQ(closed_count, room);
  EXPECT_EQ(server_->WaitingConnections(), 0u);
  // Slots are reused once their sessions are joined, so their number never grows past the limit.
  EXPECT_LE(server_->SlotCount(), kLimit);
  held.clear();
  EXPECT_TRUE(WaitForNoSessions());
  ExpectServing();
  EXPECT_LE(server_->SlotCount(), kLimit);
}

TEST_F(DaemonHostile, RandomJunk) {
  // A fixed seed makes every run send the same junk.
  std::mt19937 random(20261208);
  const Bytes prefix = Request("ExecCommand", {});
  for (int round = 0; round < 24; ++round) {
    Peer peer(port_);
    ASSERT_TRUE(peer.connected());
    Bytes junk(1 + random() % 3000);
    for (auto& b : junk) b = static_cast<uint8_t>(random());
    if (round % 2 == 0) {  // a header the daemon takes as its own, with random length and body
      // On even rounds, bytes 2 to 49 come from a genuine ExecCommand header, so the daemon
      // accepts the packet as its own. The first two length bytes and the body stay random.
      std::copy(prefix.begin() + 2, prefix.begin() + 50, junk.begin() + std::min<size_t>(2, junk.size() - 1));
      junk.resize(std::max<size_t>(junk.size(), 50));
      // Every fourth round replaces the function name with "Open", so random bodies also reach the
      // Open handler.
      if (round % 4 == 0) std::memcpy(junk.data() + 18, "Open\0", 5);
    }
    peer.Send(junk);
    peer.Close();
    WaitForNoSessions();  // one junk peer at a time, so the backlog never fills
  }
  EXPECT_TRUE(WaitForNoSessions());
  ExpectServing();
}

// Discovery runs over UDP on the same port number as TCP. Only a 50-byte GetHostName packet of
// this subsystem is answered with "LetHostName"; a wrong subsystem, a longer name, a missing byte
// or extra body bytes get no reply within 300 ms.
TEST_F(DaemonHostile, DiscoveryDatagrams) {
  UdpSocket udp;
  ASSERT_TRUE(udp.Bind(0));
  auto ask = [&](Bytes datagram) {
    udp.SendTo("127.0.0.1", port_, datagram.data(), static_cast<int>(datagram.size()));
    uint8_t answer[64];
    std::string from;
    uint16_t from_port = 0;
    int n = udp.ReceiveFrom(&from, &from_port, answer, sizeof answer, 300);
    // Any reply that is not exactly one 50-byte header counts as no answer.
    return n == 50 ? DaemonHeader::Decode(answer).FunctionName() : std::string();
  };
  EXPECT_EQ(ask(Packet(kRemoteScsiSubsystem, "GetHostName", {})), "LetHostName");
  EXPECT_EQ(ask(Packet("OTHERSUBSY", "GetHostName", {})), "");
  EXPECT_EQ(ask(Packet(kRemoteScsiSubsystem, "GetHostNameX", {})), "");
  Bytes short_one = Packet(kRemoteScsiSubsystem, "GetHostName", {});
  short_one.pop_back();
  EXPECT_EQ(ask(short_one), "");
  Bytes long_one = Packet(kRemoteScsiSubsystem, "GetHostName", Bytes(10, 0));
  EXPECT_EQ(ask(long_one), "");
}

}  // namespace
}  // namespace sorvel
