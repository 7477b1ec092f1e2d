// The daemon's QRNTP server: accepts TCP connections on its port, serves each
// in a session thread of its own (slots are made as connections need them, up
// to the connection limit), hands every request to the session's handler and
// answers host discovery on UDP at the same port number. A session ends after
// 3,000 ms without a whole valid packet, and at once on an invalid one
// (daemon_session.h).
//
// A connection beyond the limit waits for a slot, in order of arrival, for up
// to kSlotWaitMs (longer than the silence limit, within which every idle
// session ends), and
// is closed unanswered when none came free; at most kWaitingRoom(limit) wait,
// and one beyond them is closed at once. A client closed before its first
// answer sees the daemon at its limit, as it did when every connection beyond
// the limit was closed at once. Then peers that connect again the moment they
// are dropped took every slot that came free before a client that had come
// earlier, and kept it out for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive_daemon/daemon_packet.h"
#include "drive_daemon/daemon_session.h"
#include "native_common/tcp_socket.h"
#include "native_common/udp_socket.h"
#include "platform/clock.h"

namespace sorvel {

class DaemonTransport {
 public:
  // A session ends when no whole valid packet arrived for this long.
  static constexpr long kSilenceLimitMs = kDaemonSilenceLimitMs;
  // Answers are sent within this time.
  static constexpr long kAnswerTimeoutMs = kDaemonAnswerTimeoutMs;
  // A connection beyond the limit waits this long for a slot: the silence
  // limit, within which every idle session ends, and room for a session that
  // ends at its limit to give its slot back on a loaded machine.
  static constexpr long kSlotWaitMs = kDaemonSilenceLimitMs + 2000;
  // How many connections may wait for a slot at once.
  static constexpr size_t kWaitingRoom(uint32_t limit) { return limit > 16 ? limit : 16; }

  explicit DaemonTransport(std::string subsystem);
  virtual ~DaemonTransport();
  DaemonTransport(const DaemonTransport&) = delete;
  DaemonTransport& operator=(const DaemonTransport&) = delete;

  // Listens on `port` (0: any free port) with a backlog of the connection
  // limit and the waiting room and starts the server thread; false, with
  // nothing started, when it cannot listen or already runs.
  bool Start(uint16_t port, uint32_t connection_limit);
  // Ends every session and the server thread; returns when all have ended.
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }
  uint16_t port() const { return port_; }
  // Sessions running now.
  size_t ActiveSessions() const { return active_.load(); }
  // Slots made so far (at most the connection limit).
  size_t SlotCount() const;
  // Connections waiting for a slot now.
  size_t WaitingConnections() const { return waiting_count_.load(); }

 protected:
  // A handler for the new connection of `link`; the default handles nothing.
  // The handler goes before the link is closed.
  virtual std::unique_ptr<DaemonRequestHandler> CreateHandler(const TcpSocket& link);

 private:
  struct Slot {
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex socket_mutex;  // guards `socket` against a stop from the server thread
    std::unique_ptr<TcpSocket> socket;
  };

  struct Waiting {
    std::unique_ptr<TcpSocket> socket;
    platform::Clock::TimePoint since;
  };

  void ServerLoop();
  // Accepts a connection that arrives within `wait_ms` into the waiting line.
  void AcceptOne(long wait_ms);
  // Gives the free slots to the connections that wait longest, and closes
  // those that waited too long.
  void ServeWaiting();
  // Starts the session of `socket` in a free slot; false when none is free.
  bool StartSession(std::unique_ptr<TcpSocket>& socket);
  void AnswerDiscovery();
  void SessionLoop(Slot* slot, int index);
  // Joins the session thread of slot `index` when it has ended (slots_mutex_ held).
  void JoinEndedLocked(size_t index);
  // Ends a session: closes (wakes) its socket.
  void StopSlot(Slot& slot);

  const std::string subsystem_;
  uint16_t port_ = 0;
  uint32_t limit_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> active_{0};
  TcpSocket listener_;
  UdpSocket discovery_;
  mutable std::mutex slots_mutex_;  // guards the slot list; only the server thread changes it
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<Waiting> waiting_;  // the server thread's only
  std::atomic<size_t> waiting_count_{0};
  std::thread thread_;
};

}  // namespace sorvel
