/*
 * Carries SCSI commands of a drive named "\\host:port\X:" over a QRNTPClient link, or hands host
 * "." to the local pass-through, keeping local_mode_ and remote_mode_ exclusive so every call
 * routes one way. Open parses the path and, for a remote drive, calls Link, which connects and
 * sends "Open". ExecCommand then sends one encoded block per command and turns the reply into
 * status, sense and data. When a link drops, the drive stays open in name until Reopen links it
 * again, paced by unreached_at_. link_error_ records each outcome, and key_, asc_ and ascq_ hold
 * the sense of the last remote command.
 */
#include "native_common/remote_scsi_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "native_common/little_endian.h"
#include "native_common/remote_device_path.h"
#include "native_common/remote_scsi_protocol.h"
#include "native_common/spti_pass_through.h"
#include "platform/scsi_sense.h"

namespace sorvel {

namespace {

// Call ids start at 1 and skip 0: when the counter wraps and hands out 0, the id after it (1) is
// taken instead.
uint32_t NextCallId() {
  static std::atomic<uint32_t> next{1};
  uint32_t id = next.fetch_add(1);
  return id == 0 ? next.fetch_add(1) : id;
}

}  // namespace

RemoteScsiClient::RemoteScsiClient(std::unique_ptr<ScsiPassThrough> local)
    : local_(local ? std::move(local) : std::make_unique<SptiPassThrough>()),
      client_(std::string(kRemoteScsiSubsystem)),
      call_id_(NextCallId()) {
  // Setting the keep-alive start and ceiling to the same kKeepAliveMs pins the period at 1000 ms.
  // That stays below the daemon's 3000 ms silence limit, so an idle drive stays open.
  TransportSettings settings = client_.settings();
  settings.keep_alive_start_ms = kKeepAliveMs;
  settings.keep_alive_ceiling_ms = kKeepAliveMs;
  client_.SetSettings(settings);
  client_.SetKeepAlive(true);
  client_.SetCallWait(true, [this] { return AskWaitCallback(); }, kGiveUpGraceMs);
}

void RemoteScsiClient::SetWaitCallback(WaitCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(wait_callback_mutex_);
  wait_callback_ = callback;
  wait_context_ = context;
}

// The callback and its context are copied under the mutex and called outside it. A callback that
// calls SetWaitCallback therefore cannot deadlock, and a slow callback does not block a concurrent
// SetWaitCallback.
bool RemoteScsiClient::AskWaitCallback() {
  WaitCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(wait_callback_mutex_);
    callback = wait_callback_;
    context = wait_context_;
  }
  if (callback == nullptr) return false;
  // One command waits at a time (the link is held), so one callback runs at a time.
  calling_back_ = std::this_thread::get_id();
  const bool give_up = callback(context) != 0;
  calling_back_ = std::thread::id();
  return give_up;
}

RemoteScsiClient::~RemoteScsiClient() {
  Close();
  client_.Disconnect();
  client_.Stop();
}

void RemoteScsiClient::SetSenseBytes(uint8_t key, uint8_t asc, uint8_t ascq) {
  key_ = key;
  asc_ = asc;
  ascq_ = ascq;
}

// The shared failure path for remote commands: result -1 with sense 0xFFFFFF.
int32_t RemoteScsiClient::Failed() {
  SetSenseBytes(0xFF, 0xFF, 0xFF);
  return -1;
}

std::string RemoteScsiClient::link_path() const {
  if (device_.empty()) return std::string();
  RemoteDevicePath path;
  path.host = host_;
  path.port = port_;
  // The letter is the character before a trailing ':' in device_. For example, "\\.\E:" gives 'E',
  // and a name without the colon gives 0.
  path.letter = device_.back() == ':' && device_.size() >= 2 ? device_[device_.size() - 2] : 0;
  return path.ToString();
}

bool RemoteScsiClient::Open(const std::string& path) {
  Close();
  // Whatever the close did, the next connection starts from none.
  client_.Disconnect();
  local_mode_ = remote_mode_ = false;
  is_open_ = false;
  link_error_ = RLC_NONE;
  SetSenseBytes(0, 0, 0);
  // Open starts from a clean state on every call: link_error_ none and sense zero, so a refused
  // Open leaves only its own error.
  std::optional<RemoteDevicePath> parsed = RemoteDevicePath::Parse(path);
  if (!parsed) return false;
  if (parsed->IsLocal()) {
    device_.clear();
    if (!local_->Open(parsed->LocalDevicePath())) return false;
    local_mode_ = is_open_ = true;
    return true;
  }
  if (!parsed->port) return false;
  host_ = parsed->host;
  port_ = *parsed->port;
  device_ = parsed->LocalDevicePath();
  // A fresh Open must not inherit a Reopen pause from an earlier drive.
  unreached_at_.reset();
  // The first link waits the default call time-out for the host's answer, not the shorter
  // kReopenAnswerMs.
  if (Link(TransportSettings().call_timeout_ms) != LinkResult::kLinked) return false;
  remote_mode_ = is_open_ = true;
  return true;
}

namespace {

RemoteLinkConstants RefusalError(const std::vector<uint8_t>& answer) {
  // A refusal carries its reason at offset 4. An answer shorter than kOpenRefusalSize reads as
  // reason 0, and any reason not listed maps to RLC_DRIVEREFUSED.
  const auto why = static_cast<OpenRefusal>(answer.size() >= kOpenRefusalSize ? GetLe32(answer.data() + 4) : 0);
  switch (why) {
    case OpenRefusal::kNotServed: return RLC_DRIVENOTSERVED;
    case OpenRefusal::kInUse: return RLC_DRIVEINUSE;
    case OpenRefusal::kCannotOpen: return RLC_DRIVEUNAVAILABLE;
    case OpenRefusal::kUnspecified: break;
  }
  return RLC_DRIVEREFUSED;
}

}  // namespace

RemoteScsiClient::LinkResult RemoteScsiClient::Link(long answer_ms) {
  if (!client_.Connect(host_, port_)) {
    link_error_ = client_.last_failure() == LinkFailure::kRefused ? RLC_NOSERVICE
                                                                  : RLC_UNREACHABLE;
    return LinkResult::kFailed;
  }
  // The request is zero-filled and device_ is copied truncated to the field. A shorter name is
  // therefore NUL-terminated, as the server's IsAllowed requires.
  uint8_t request[kOpenRequestSize] = {};
  std::memcpy(request, device_.data(), std::min(device_.size(), sizeof request));
  client_.SetCallTimeout(answer_ms);
  std::vector<uint8_t> answer;
  if (!client_.CallFunction(kRemoteScsiOpen, call_id_, request, sizeof request, &answer)) {
    // Closed before the first answer: the way a service at its connection
    // limit turns a connection away.
    const LinkFailure why = client_.last_failure();
    link_error_ = why == LinkFailure::kClosed || why == LinkFailure::kCut ? RLC_NOFREECONNECTION
                                                                         : RemoteLinkErrorOf(why);
    client_.Disconnect();
    return LinkResult::kFailed;
  }
  // A non-zero first word means opened and zero means refused. Fewer than 4 bytes is not an answer
  // of the service.
  if (answer.size() < 4) {
    link_error_ = RLC_BADANSWER;
  } else if (GetLe32(answer.data()) != 0) {
    link_error_ = RLC_NONE;
    return LinkResult::kLinked;
  } else {
    link_error_ = RefusalError(answer);
  }
  client_.Disconnect();
  return LinkResult::kRefused;
}

bool RemoteScsiClient::LinkDropped() const { return remote_mode_ && !client_.IsConnected(); }

bool RemoteScsiClient::Reopen() {
  if (!remote_mode_) return false;
  if (client_.IsConnected()) return true;
  // Within kReopenPauseMs of a failed round, Reopen fails at once, so a status poll does not wait
  // on a dead host again.
  const auto now = platform::GetClock().Now();
  if (unreached_at_ && !MsPassed(*unreached_at_, now, kReopenPauseMs)) return false;
  unreached_at_.reset();
  // The host releases the drive of a dropped link once it notices the drop.
  constexpr int kAttempts = 5;
  // Up to 5 tries with 200 ms pauses between them, about 800 ms of sleep in all. This gives the
  // host time to notice the dropped link and release its hold.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    switch (Link(kReopenAnswerMs)) {
      case LinkResult::kLinked:
        SetSenseBytes(0, 0, 0);
        return true;
      case LinkResult::kRefused:
        // A drive the host no longer serves will not come back; one held (by
        // the dropped link, until the host notices) may come free.
        if (link_error_ != RLC_DRIVENOTSERVED) continue;
        unreached_at_ = platform::GetClock().Now();
        return false;
      // A connect or call failure ends the round at once. Only refusals other than "not served"
      // are retried.
      case LinkResult::kFailed:
        unreached_at_ = platform::GetClock().Now();
        return false;
    }
  }
  // Refused every time: the host answers but keeps the drive (or no longer
  // has it); asking again at once would only wait out another round.
  unreached_at_ = platform::GetClock().Now();
  return false;
}

bool RemoteScsiClient::Close() {
  // A local drive whose Close fails stays open, with local_mode_ kept.
  if (local_mode_) {
    if (!local_->Close()) return false;
    local_mode_ = is_open_ = false;
    return true;
  }
  if (!remote_mode_) return true;
  if (client_.IsConnected()) {
    int32_t closed = 0;
    // The reply value of "Close" is not checked: any answered call counts as closed.
    if (!client_.CallFunction(kRemoteScsiClose, call_id_, nullptr, 0, &closed)) {
      // A call that failed on a link that is gone cannot fail again later.
      if (client_.IsConnected()) return false;
    } else {
      std::printf("finalize\n");
    }
  }
  remote_mode_ = is_open_ = false;
  client_.Disconnect();
  return true;
}

int32_t RemoteScsiClient::ExecCommand(const uint8_t* cdb, int cdb_length, void* data, uint32_t data_length,
                                      uint8_t* sense, bool write, uint32_t timeout_seconds) {
  if (local_mode_) return local_->ExecCommand(cdb, cdb_length, data, data_length, sense, write, timeout_seconds);
  if (!remote_mode_) return -1;
  // Commands are checked before anything is sent. Data must be present when a length is given, and
  // the length must be within the direction's protocol maximum.
  if ((data == nullptr && data_length > 0) ||
      data_length > static_cast<uint32_t>(write ? kMaxDataOutLength : kMaxDataInLength)) {
    return Failed();
  }
  ExecCommandRequest block;
  // The command time-out is clamped to the signed 32-bit field, for example 0xFFFFFFFF becomes
  // 0x7FFFFFFF.
  block.timeout_seconds = static_cast<int32_t>(std::min<uint32_t>(timeout_seconds, 0x7FFFFFFF));
  // A cdb that is null, empty or longer than the field is not copied, and the block keeps its
  // default cdb fields.
  if (cdb != nullptr && cdb_length > 0 && cdb_length <= static_cast<int>(kCdbFieldSize)) {
    block.cdb_length = cdb_length;
    std::memcpy(block.cdb, cdb, static_cast<size_t>(cdb_length));
  }
  const size_t out_length = write ? data_length : 0;
  if (write) {
    block.data_out_length = static_cast<int32_t>(data_length);
  } else {
    block.data_in_length = static_cast<int32_t>(data_length);
  }
  // Writes carry their data right after the fixed block; reads send only the block.
  std::vector<uint8_t> request(kExecCommandRequestSize + out_length);
  block.Encode(request.data());
  if (out_length > 0) std::memcpy(request.data() + kExecCommandRequestSize, data, out_length);

  // The call waits as long as the command may run (at least a second), as
  // long as the host is heard from within the link's receive time-out.
  client_.SetCallTimeout(static_cast<long>(std::max<uint32_t>(timeout_seconds, 1)) * 1000);
  // The answer goes into the member buffer, so its capacity is reused across commands.
  std::vector<uint8_t>& response = response_;
  // Whether the link was up before the call decides, on failure, whether link_error_ may be
  // overwritten.
  const bool linked = client_.IsConnected();
  const bool called = client_.CallFunction(kRemoteScsiExecCommand, call_id_, request, &response);
  // Sense is preset to 0xFFFFFF, so every failure return below leaves it that way.
  SetSenseBytes(0xFF, 0xFF, 0xFF);
  if (!called) {
    // A link that was gone already keeps what was found then (why it dropped,
    // or why it could not be made again).
    if (linked || link_error_ == RLC_NONE) link_error_ = RemoteLinkErrorOf(client_.last_failure());
    return -1;
  }
  const ExecCommandReply reply =
      response.size() >= kExecCommandReplySize ? ExecCommandReply::Decode(response.data()) : ExecCommandReply{};
  // The reply must hold the data it announces.
  if (response.size() < kExecCommandReplySize || reply.data_length < 0 ||
      response.size() - kExecCommandReplySize < static_cast<size_t>(reply.data_length)) {
    link_error_ = RLC_BADANSWER;
    return -1;
  }
  link_error_ = RLC_NONE;
  if (sense != nullptr) std::memcpy(sense, reply.sense, kSenseBufferSize);
  if (reply.result == -1) return -1;  // the drive is lost on the server: sense stays 0xFFFFFF
  // Sense formats 0x72 and 0x73 are descriptor sense and go through DecodeSense. Otherwise fixed
  // format applies: key in the low nibble of byte 2, ASC at byte 12, ASCQ at byte 13.
  const uint8_t format = reply.sense[0] & 0x7F;
  if (format == 0x72 || format == 0x73) {
    platform::SenseCode code = platform::DecodeSense(reply.sense, sizeof reply.sense);
    SetSenseBytes(code.key, code.asc, code.ascq);
  } else {
    SetSenseBytes(reply.sense[2] & 0x0F, reply.sense[12], reply.sense[13]);
  }
  const size_t n = static_cast<size_t>(reply.data_length);
  // Read data is copied only when the caller's buffer holds all of it.
  if (!write && n > 0 && data_length >= n) std::memcpy(data, response.data() + kExecCommandReplySize, n);
  return reply.result;
}

SenseStatus RemoteScsiClient::GetSense() const {
  if (local_mode_) return local_->GetSense();
  // With neither mode set, no drive is open, and the answer is kSenseNoDevice.
  if (remote_mode_) return MakeSenseStatus(key_, asc_, ascq_);
  return kSenseNoDevice;
}

void RemoteScsiClient::SetSense(SenseStatus value) {
  if (local_mode_) {
    local_->SetSense(value);
  } else if (remote_mode_) {
    SetSenseBytes(SenseKeyOf(value), SenseAscOf(value), SenseAscqOf(value));
  }
}

bool RemoteScsiClient::ClearSense() {
  if (local_mode_) return local_->ClearSense();
  SetSenseBytes(0, 0, 0);
  return false;
}

std::vector<std::string> RemoteScsiClient::GetHosts(const std::string& targets, uint16_t port, long timeout_ms) {
  return client_.GetHosts(targets, port, timeout_ms);
}

int32_t RemoteScsiClient::GetRemoteHosts(const char* targets, int64_t port, char* buffer, int32_t size,
                                         int32_t timeout_ms) {
  // A port outside 0..65535 returns 0 without looking for hosts.
  if (port < 0 || port > 65535) return 0;
  std::string joined;
  for (const std::string& host : GetHosts(targets ? targets : "", static_cast<uint16_t>(port), timeout_ms)) {
    if (!joined.empty()) joined += "|";
    joined += host;
  }
  if (buffer != nullptr && size > 0) {
    const size_t room = static_cast<size_t>(size);
    // For example, hosts "a" and "b" join to "a|b" and the method returns 4. With size 3 the three
    // bytes are copied without a terminator; with size 4 or more a NUL follows. The caller can
    // compare the return value with size to detect a cut.
    std::memcpy(buffer, joined.data(), std::min(room, joined.size()));
    if (joined.size() < room) buffer[joined.size()] = '\0';
  }
  return static_cast<int32_t>(joined.size() + 1);
}

}  // namespace sorvel
