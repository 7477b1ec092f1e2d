// The REMOTESCSI server side against a recording pass-through, the block
// layouts byte by byte, and the client's checks of replies from a server that
// answers what the test makes it answer.
#include "native_common/remote_scsi_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "native_common/little_endian.h"
#include "native_common/remote_scsi_client.h"
#include "native_common/remote_scsi_protocol.h"
#include "native_common/remote_scsi_server.h"
#include "testing/manual_clock.h"

namespace sorvel {
namespace {

using Bytes = std::vector<uint8_t>;

// Records what reaches the drive; reads fill part of the buffer.
struct Recorder {
  std::vector<std::string> opened;
  int commands = 0;
  bool last_write = false;
  uint32_t last_length = 0, last_timeout = 0;
  uintptr_t last_address = 0;
  bool buffer_was_zero = true;
  int32_t status = 0;
};

class RecordingPassThrough : public ScsiPassThrough {
 public:
  explicit RecordingPassThrough(Recorder* r) : r_(r) {}
  bool Open(const std::string& path) override {
    r_->opened.push_back(path);
    is_open_ = opens_;
    return opens_;
  }
  void set_opens(bool opens) { opens_ = opens; }
  bool Close() override {
    bool was = is_open_;
    is_open_ = false;
    return was;
  }
  int32_t ExecCommand(const uint8_t*, int, void* data, uint32_t length, uint8_t* sense, bool write,
                      uint32_t timeout) override {
    ++r_->commands;
    r_->last_write = write;
    r_->last_length = length;
    r_->last_timeout = timeout;
    r_->last_address = reinterpret_cast<uintptr_t>(data);
    auto* bytes = static_cast<uint8_t*>(data);
    if (!write) {
      for (uint32_t i = 0; i < length; ++i) r_->buffer_was_zero &= bytes[i] == 0;
      for (uint32_t i = 0; i < length / 2; ++i) bytes[i] = 0xEE;  // the drive answers half
    }
    if (r_->status == 2 && sense) {
      sense[0] = 0x70;
      sense[2] = 0x05;
      sense[12] = 0x24;
      sense[13] = 0x01;
    }
    return r_->status;
  }

 private:
  Recorder* r_;
  bool opens_ = true;
};

Bytes Exec(int32_t in, int32_t timeout, int32_t out, const Bytes& data = {}) {
  ExecCommandRequest r;
  r.data_in_length = in;
  r.timeout_seconds = timeout;
  r.cdb_length = 10;
  r.cdb[0] = 0x28;
  r.data_out_length = out;
  Bytes body(kExecCommandRequestSize);
  r.Encode(body.data());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

TEST(RemoteScsiProtocol, BlockLayouts) {
  ExecCommandRequest r;
  r.data_in_length = 0x01020304;
  r.timeout_seconds = 180;
  r.cdb_length = 12;
  r.cdb[0] = 0xBE;
  r.cdb[31] = 0x77;
  r.data_out_length = -1;
  uint8_t raw[48];
  r.Encode(raw);
  EXPECT_EQ(raw[0], 0x04);
  EXPECT_EQ(raw[3], 0x01);
  EXPECT_EQ(GetLe32(raw + 4), 180u);
  EXPECT_EQ(GetLe32(raw + 8), 12u);
  EXPECT_EQ(raw[12], 0xBE);
  EXPECT_EQ(raw[43], 0x77);
  EXPECT_EQ(GetLe32(raw + 44), 0xFFFFFFFFu);
  ExecCommandRequest back = ExecCommandRequest::Decode(raw);
  EXPECT_EQ(back.data_out_length, -1);
  EXPECT_EQ(std::memcmp(back.cdb, r.cdb, 32), 0);

  ExecCommandReply reply;
  reply.result = 2;
  reply.sense[2] = 0x05;
  reply.data_length = 2048;
  uint8_t out[40];
  reply.Encode(out);
  EXPECT_EQ(GetLe32(out), 2u);
  EXPECT_EQ(out[4 + 2], 0x05);
  EXPECT_EQ(GetLe32(out + 36), 2048u);
  EXPECT_EQ(ExecCommandReply::Decode(out).data_length, 2048);
}

TEST(RemoteScsiDispatcher, AllowedPathsAndExactOpen) {
  Recorder rec;
  RemoteScsiDispatcher d(std::make_unique<RecordingPassThrough>(&rec), (1u << 2) | (1u << 3));
  EXPECT_EQ(d.AllowedPaths(), "\\\\.\\C:\\\\.\\D:");
  Bytes response;
  auto open = [&](const std::string& path) {
    Bytes body(kOpenRequestSize, 0);
    std::memcpy(body.data(), path.data(), path.size());
    EXPECT_TRUE(d.Dispatch("Open", body.data(), body.size(), &response));
    return static_cast<int32_t>(GetLe32(response.data()));
  };
  EXPECT_EQ(open("\\\\.\\E:"), 0);
  EXPECT_EQ(open("\\\\.\\C"), 0);  // a fragment of the list is no path
  EXPECT_EQ(open(":\\\\.\\D"), 0);
  EXPECT_TRUE(rec.opened.empty());  // refused without touching the drive
  EXPECT_EQ(open("\\\\.\\D:"), 1);
  EXPECT_EQ(rec.opened, std::vector<std::string>{"\\\\.\\D:"});
  Bytes short_open(kOpenRequestSize - 1, 0);
  EXPECT_FALSE(d.Dispatch("Open", short_open.data(), short_open.size(), &response));
  EXPECT_FALSE(d.Dispatch("Eject", nullptr, 0, &response));
  EXPECT_TRUE(d.Dispatch("Close", nullptr, 0, &response));
  EXPECT_EQ(GetLe32(response.data()), 1u);
  EXPECT_TRUE(d.Dispatch("Close", nullptr, 0, &response));
  EXPECT_EQ(GetLe32(response.data()), 0u);
  RemoteScsiDispatcher none(std::make_unique<RecordingPassThrough>(&rec), 0);
  EXPECT_EQ(none.AllowedPaths(), "");  // no drive configured: every "Open" is refused
  Bytes d_path(kOpenRequestSize, 0);
  std::memcpy(d_path.data(), "\\\\.\\D:", 6);
  EXPECT_TRUE(none.Dispatch("Open", d_path.data(), d_path.size(), &response));
  EXPECT_EQ(GetLe32(response.data()), 0u);
}

// A refused "Open" says why after its result, byte for byte; an opened one
// answers its four bytes only.
TEST(RemoteScsiDispatcher, RefusedOpenSaysWhy) {
  struct Case {
    const char* name;
    const char* path;
    bool drive_opens;
    Bytes answer;
  };
  const Case cases[] = {
      {"opened", "\\\\.\\D:", true, {1, 0, 0, 0}},
      {"not an enabled drive", "\\\\.\\E:", true, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"not a drive path", "D:", true, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"the drive does not open", "\\\\.\\D:", false, {0, 0, 0, 0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    auto pass_through = std::make_unique<RecordingPassThrough>(&rec);
    pass_through->set_opens(c.drive_opens);
    RemoteScsiDispatcher d(std::move(pass_through), 1u << 3);
    Bytes body(kOpenRequestSize, 0);
    std::memcpy(body.data(), c.path, std::strlen(c.path));
    Bytes response;
    EXPECT_TRUE(d.Dispatch("Open", body.data(), body.size(), &response));
    EXPECT_EQ(response, c.answer);
  }
}

TEST(RemoteScsiDispatcher, ExecCommandBuffersAndReplies) {
  Recorder rec;
  RemoteScsiDispatcher d(std::make_unique<RecordingPassThrough>(&rec), kAllDriveLetters);
  Bytes response;
  for (int round = 0; round < 2; ++round) {  // the second read must start from zeros again
    Bytes body = Exec(4000, 180, 0);
    ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
    EXPECT_FALSE(rec.last_write);
    EXPECT_EQ(rec.last_length, 4000u);
    EXPECT_EQ(rec.last_address % 16, 0u);
    EXPECT_TRUE(rec.buffer_was_zero);
    ASSERT_EQ(response.size(), 40u + 4000);
    EXPECT_EQ(GetLe32(response.data() + 36), 4000u);
    EXPECT_EQ(response[40], 0xEE);
    EXPECT_EQ(response[40 + 2000], 0);  // what the drive did not fill stays zero
  }
  // Writing: the data-out bytes reach the drive; no data comes back.
  Bytes body = Exec(0, 7200, 100, Bytes(100, 3));
  ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
  EXPECT_TRUE(rec.last_write);
  EXPECT_EQ(rec.last_length, 100u);
  EXPECT_EQ(rec.last_timeout, 3600u);  // bounded
  EXPECT_EQ(response.size(), 40u);
  // No data at all: a command without data phase.
  body = Exec(0, 1, 0);
  ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
  EXPECT_EQ(rec.last_length, 0u);
  // A check condition carries the drive's sense; a lost drive sense 0xFF.
  rec.status = 2;
  body = Exec(8, 180, 0);
  ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
  EXPECT_EQ(GetLe32(response.data()), 2u);
  EXPECT_EQ(response[4 + 12], 0x24);
  rec.status = -1;
  ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
  EXPECT_EQ(static_cast<int32_t>(GetLe32(response.data())), -1);
  EXPECT_EQ(Bytes(response.begin() + 4, response.begin() + 36), Bytes(32, 0xFF));
  const int before = rec.commands;
  body = Exec(8, 180, 0);
  body.resize(47);
  ASSERT_TRUE(d.Dispatch("ExecCommand", body.data(), body.size(), &response));
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(rec.commands, before);
}

// A hold that ends when the test lets the answers go (Canned::ReleaseHolds),
// however long that takes on a loaded machine.
constexpr int kUntilReleased = -1;

// How long a canned "ExecCommand" keeps the client waiting, and whether the
// server is heard from meanwhile.
struct Pace {
  int hold_ms = 0;  // or kUntilReleased
  int keep_alive_every_ms = 0;  // 0: silent while it holds
};

// What the canned server answers next. The test sets it while sessions of
// earlier cases may still be holding, hence the lock.
class Canned {
 public:
  void Set(const Bytes& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  void Set(const Pace& pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
  }
  // The answer to "Open"; empty: the connection is closed instead.
  void SetOpen(const Bytes& answer) {
    std::lock_guard lock(mutex_);
    open_answer_ = answer;
  }
  Bytes open_answer() const {
    std::lock_guard lock(mutex_);
    return open_answer_;
  }
  Bytes answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  Pace pace() const {
    std::lock_guard lock(mutex_);
    return pace_;
  }
  // Lets every hold begun so far answer.
  void ReleaseHolds() { ++releases_; }
  uint64_t releases() const { return releases_.load(); }

 private:
  mutable std::mutex mutex_;
  Bytes answer_;
  Pace pace_;
  Bytes open_answer_{1, 0, 0, 0};
  std::atomic<uint64_t> releases_{0};
};

// A library server whose "ExecCommand" answer the test chooses.
class CannedHandler : public QRNTPRequestHandler {
 public:
  explicit CannedHandler(const Canned* canned) : canned_(canned) {}
  void OnConnected(TcpSocket& socket) override { socket_ = &socket; }
  bool HandleRawRequest(const std::string& function, uint32_t, const std::vector<uint8_t>&,
                        std::vector<uint8_t>* output, bool*) override {
    if (function == "Open") {
      *output = canned_->open_answer();
      return !output->empty();  // refused: the server closes the link unanswered
    } else if (function == "Close") {
      output->assign(4, 0);
    } else {
      Hold(canned_->pace());
      *output = canned_->answer();
    }
    return true;
  }

 private:
  // Runs on the session's worker, so its keep-alives never cross the answer.
  // A hold until released is bounded too, for a test that failed before it let go.
  void Hold(const Pace& pace) {
    const uint64_t releases = canned_->releases();
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(pace.hold_ms == kUntilReleased ? 60000 : pace.hold_ms);
    uint8_t keep_alive[kQrntpHeaderSize];
    QRNTPHeader::Make(kQrntpOneWaySubsystem, kQrntpKeepAlive, kQrntpOneWay, 0).Encode(keep_alive);
    while (std::chrono::steady_clock::now() < end &&
           (pace.hold_ms != kUntilReleased || canned_->releases() == releases)) {
      const int step = pace.keep_alive_every_ms > 0 ? pace.keep_alive_every_ms : 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
      if (pace.keep_alive_every_ms > 0) socket_->Send(keep_alive, sizeof keep_alive, 1000);
    }
  }

  const Canned* canned_;
  TcpSocket* socket_ = nullptr;
};

class CannedServer : public QRNTPServerEvents {
 public:
  std::unique_ptr<QRNTPRequestHandler> CreateHandler() override {
    return std::make_unique<CannedHandler>(&canned);
  }
  void OnLog(const QRNTPLogEntry&) override {}
  Canned canned;
};

Bytes Reply(int32_t result, int32_t n, size_t data_bytes, uint8_t key = 0) {
  ExecCommandReply reply;
  reply.result = result;
  reply.sense[0] = 0x70;
  reply.sense[2] = static_cast<uint8_t>(0xF0 | key);  // only the low 4 bits are the key
  reply.sense[12] = 0x3A;
  reply.data_length = n;
  Bytes bytes(40);
  reply.Encode(bytes.data());
  bytes.resize(40 + data_bytes, 0x42);
  return bytes;
}

TEST(RemoteScsiClient, ChecksWhatTheReplyHolds) {
  CannedServer events;
  QRNTPServer server(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server.Start(0));
  RemoteScsiClient client;
  ASSERT_TRUE(client.Open("\\\\127.0.0.1:" + std::to_string(server.port()) + "\\D:"));
  const uint8_t cdb[10] = {0x28};
  Bytes buffer(1024, 0);
  auto run = [&](const Bytes& answer) {
    events.canned.Set(answer);
    std::fill(buffer.begin(), buffer.end(), 0);
    return client.ExecCommand(cdb, sizeof cdb, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, false,
                              5);
  };
  EXPECT_EQ(run(Reply(2, 1024, 1024, 2)), 2);
  EXPECT_EQ(client.GetSense(), 0x023A00);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(run(Reply(0, 2048, 2048)), 0);  // more than the buffer: status, no data
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(run(Reply(0, 1024, 10)), -1);  // announces more than it holds
  EXPECT_EQ(client.GetSense(), kSenseNoDevice);
  EXPECT_EQ(client.link_error(), RLC_BADANSWER);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(run(Reply(0, -4, 0)), -1);
  EXPECT_EQ(client.link_error(), RLC_BADANSWER);
  EXPECT_EQ(run(Bytes(39, 0)), -1);  // short reply
  EXPECT_EQ(client.link_error(), RLC_BADANSWER);
  EXPECT_EQ(run(Reply(-1, 0, 0, 5)), -1);  // the server's drive is lost: the link is fine
  EXPECT_EQ(client.GetSense(), kSenseNoDevice);
  EXPECT_EQ(client.link_error(), RLC_NONE);
  EXPECT_EQ(run(Reply(0, 0, 0)), 0);
  EXPECT_EQ(client.GetSense(), 0x003A00);
  EXPECT_TRUE(client.Close());
  EXPECT_EQ(client.GetSense(), kSenseNoDevice);
}

// A command may run as long as its time-out while the host is heard from. A
// host that has been seen sending keep-alives during a command and then falls
// silent ends it at the link's receive time-out (made 2 s here); a host
// never seen sending any is waited for up to the command's own time-out. A
// wait callback may give a command up: an answer within the grace after still
// ends it as answered. Each failure drops the link until Reopen.
//
// The times are what is tested: each case must end after its own limit,
// never before, and well before the next limit that a fault would wait for;
// kRoomMs is for a loaded machine. Answers that must not come in time are
// held until the case lets them go.
TEST(RemoteScsiClient, ACommandEndsWhenItsHostFallsSilentOrTheOwnerGivesUp) {
  CannedServer events;
  events.canned.Set(Reply(0, 0, 0));
  QRNTPServer server(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server.Start(0));
  const std::string path = "\\\\127.0.0.1:" + std::to_string(server.port()) + "\\D:";
  struct Case {
    const char* name;
    Pace warm_up;  // a first command, hold 0: none
    Pace pace;
    uint32_t timeout_s;
    int give_up_after_asks;  // 0: the callback never gives up; -1: no callback
    int release_at_ask;      // 0: the held answer goes once the command ended
    int32_t result;
    long min_ms, max_ms;
    RemoteLinkConstants error;  // what the client tells of the link afterwards
  };
  constexpr long kGrace = RemoteScsiClient::kGiveUpGraceMs;
  constexpr long kRoomMs = 5000;
  const Case cases[] = {
      {"host never heard keeping alive", {}, {3000, 0}, 180, -1, 0, 0, 2900, 3000 + kRoomMs, RLC_NONE},
      {"host past the command's time-out", {}, {kUntilReleased, 0}, 1, -1, 0, -1, 950, 1000 + kRoomMs,
       RLC_TIMEDOUT},
      {"host that kept alive falls silent", {400, 100}, {kUntilReleased, 0}, 30, -1, 0, -1, 1950, 2000 + kRoomMs,
       RLC_TIMEDOUT},
      {"host sending keep-alives", {}, {2500, 100}, 180, -1, 0, 0, 2400, 2500 + kRoomMs, RLC_NONE},
      {"owner gives up", {}, {kUntilReleased, 0}, 30, 3, 0, -1, 250 + kGrace, 300 + kGrace + kRoomMs,
       RLC_GIVENUP},
      {"answer within the grace", {}, {kUntilReleased, 0}, 180, 3, 3, 0, 250, kRoomMs, RLC_NONE},
      {"owner waits", {}, {kUntilReleased, 0}, 180, 0, 3, 0, 250, kRoomMs, RLC_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteScsiClient client;
    TransportSettings settings = client.transport().settings();
    settings.receive_timeout_ms = 2000;
    client.transport().SetSettings(settings);
    struct Asked {
      std::atomic<int> count{0};
      int give_up_after = 0;
      int release_at = 0;
      Canned* canned = nullptr;
    } asked;
    asked.give_up_after = c.give_up_after_asks;
    asked.release_at = c.release_at_ask;
    asked.canned = &events.canned;
    ASSERT_TRUE(client.Open(path));
    const uint8_t cdb[6] = {0};
    if (c.warm_up.hold_ms > 0) {
      events.canned.Set(c.warm_up);
      EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 180), 0);
      EXPECT_TRUE(client.transport().PeerKeepsAlive());
    }
    if (c.give_up_after_asks >= 0) {
      client.SetWaitCallback(
          [](void* context) -> int32_t {
            auto* a = static_cast<Asked*>(context);
            const int n = ++a->count;
            if (n == a->release_at) a->canned->ReleaseHolds();
            return n >= a->give_up_after && a->give_up_after > 0 ? 1 : 0;
          },
          &asked);
    }
    events.canned.Set(c.pace);
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, c.timeout_s);
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    events.canned.ReleaseHolds();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(client.link_error(), c.error);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    if (c.give_up_after_asks > 0) {
      EXPECT_EQ(asked.count.load(), c.give_up_after_asks);
    } else if (c.give_up_after_asks == 0) {
      EXPECT_GE(asked.count.load(), 3);
    }
    events.canned.Set(Pace{});
    if (result == -1) {
      EXPECT_EQ(client.GetSense(), kSenseNoDevice);
      EXPECT_FALSE(client.transport().IsConnected());
      EXPECT_TRUE(client.LinkDropped());
      EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 180), -1);
      EXPECT_EQ(client.link_error(), c.error);  // the next command on the dropped link tells the same
      // Opened again, the drive answers.
      EXPECT_TRUE(client.Reopen());
      EXPECT_FALSE(client.LinkDropped());
      EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 180), 0);
    } else {
      EXPECT_TRUE(client.transport().IsConnected());
      EXPECT_FALSE(client.LinkDropped());
      EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 180), 0);
    }
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.LinkDropped());
    client.SetWaitCallback(nullptr, nullptr);
  }
}

// What the client tells of an "Open" that its host refused, answered
// wrongly or did not answer.
TEST(RemoteScsiClient, TellsWhyAnOpenFailed) {
  CannedServer events;
  QRNTPServer server(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server.Start(0));
  const std::string path = "\\\\127.0.0.1:" + std::to_string(server.port()) + "\\E:";
  struct Case {
    const char* name;
    Bytes answer;
    bool opened;
    RemoteLinkConstants error;
  };
  const Case cases[] = {
      {"opened", {1, 0, 0, 0}, true, RLC_NONE},
      {"refused without a reason", {0, 0, 0, 0}, false, RLC_DRIVEREFUSED},
      {"not served", {0, 0, 0, 0, 1, 0, 0, 0}, false, RLC_DRIVENOTSERVED},
      {"held by another connection", {0, 0, 0, 0, 2, 0, 0, 0}, false, RLC_DRIVEINUSE},
      {"cannot be opened there", {0, 0, 0, 0, 3, 0, 0, 0}, false, RLC_DRIVEUNAVAILABLE},
      {"a reason of a later service", {0, 0, 0, 0, 99, 0, 0, 0}, false, RLC_DRIVEREFUSED},
      {"a short answer", {1, 0}, false, RLC_BADANSWER},
      {"closed before its answer", {}, false, RLC_NOFREECONNECTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.canned.SetOpen(c.answer);
    RemoteScsiClient client;
    EXPECT_EQ(client.Open(path), c.opened);
    EXPECT_EQ(client.link_error(), c.error);
    EXPECT_EQ(client.link_path(), path);
    EXPECT_EQ(client.transport().IsConnected(), c.opened);
  }
  server.Stop();
  RemoteScsiClient client;
  EXPECT_FALSE(client.Open(path));
  EXPECT_EQ(client.link_error(), RLC_NOSERVICE);
  // A local drive has no link: nothing to tell.
  EXPECT_FALSE(client.Open("\\\\.\\Q:"));
  EXPECT_EQ(client.link_error(), RLC_NONE);
  EXPECT_EQ(client.link_path(), "");
}

// A dropped drive whose host cannot be reached is not tried again for a
// pause (a status poll would wait on it each time); once the pause passed,
// the host that came back opens the drive again. The clock moves only when
// the test moves it, so that no pause passes by a slow machine alone.
TEST(RemoteScsiClient, ReopeningPausesAfterAHostThatCouldNotBeReached) {
  // First, so that it outlives the threads of the server and the client.
  testing::ScopedManualClock clock;
  CannedServer events;
  events.canned.Set(Reply(0, 0, 0));
  auto server = std::make_unique<QRNTPServer>(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server->Start(0));
  const uint16_t port = server->port();
  RemoteScsiClient client;
  ASSERT_TRUE(client.Open("\\\\127.0.0.1:" + std::to_string(port) + "\\D:"));
  server->Stop();
  const uint8_t cdb[6] = {0};
  EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 5), -1);
  ASSERT_TRUE(client.LinkDropped());
  EXPECT_FALSE(client.Reopen());  // nobody listens
  server = std::make_unique<QRNTPServer>(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server->Start(port));
  EXPECT_FALSE(client.Reopen());  // within the pause: not tried
  clock.clock().Advance(std::chrono::milliseconds(RemoteScsiClient::kReopenPauseMs - 1));
  EXPECT_FALSE(client.Reopen());
  clock.clock().Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(client.Reopen());
  EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 5), 0);
  EXPECT_TRUE(client.Close());
}

// A library server that counts the connections it took.
class CountingServer : public RemoteScsiServer {
 public:
  std::unique_ptr<QRNTPRequestHandler> CreateHandler() override {
    ++connections;
    return RemoteScsiServer::CreateHandler();
  }
  std::atomic<int> connections{0};
};

// A dropped drive whose host answers but refuses to open it again (the drive
// gone from its list, held by another link) is not asked for again for a
// pause either: the status poll that asks would otherwise wait out the whole
// round of tries each time.
TEST(RemoteScsiClient, ReopeningPausesAfterAHostThatRefusedTheDrive) {
  // First, so that it outlives the threads of the servers and the client.
  testing::ScopedManualClock clock;
  CannedServer events;
  events.canned.Set(Reply(0, 0, 0));
  auto server = std::make_unique<QRNTPServer>(std::string(kRemoteScsiSubsystem), &events);
  ASSERT_TRUE(server->Start(0));
  const uint16_t port = server->port();
  RemoteScsiClient client;
  ASSERT_TRUE(client.Open("\\\\127.0.0.1:" + std::to_string(port) + "\\D:"));
  server->Stop();
  const uint8_t cdb[6] = {0};
  EXPECT_EQ(client.ExecCommand(cdb, sizeof cdb, nullptr, 0, nullptr, false, 5), -1);
  ASSERT_TRUE(client.LinkDropped());
  server.reset();
  CountingServer refusing;  // no drive enabled
  for (int i = 0; i < 26; ++i) refusing.SetDriveEnabled(i, false);
  ASSERT_TRUE(refusing.Start(port));
  EXPECT_FALSE(client.Reopen());  // a whole round of refusals
  const int asked = refusing.connections.load();
  EXPECT_GT(asked, 0);
  EXPECT_FALSE(client.Reopen());  // within the pause: not asked
  EXPECT_EQ(refusing.connections.load(), asked);
  EXPECT_TRUE(client.LinkDropped());
  clock.clock().Advance(std::chrono::milliseconds(RemoteScsiClient::kReopenPauseMs));
  EXPECT_FALSE(client.Reopen());  // asked again
  EXPECT_GT(refusing.connections.load(), asked);
  refusing.Stop();
}

}  // namespace
}  // namespace sorvel
