#include "gui/foundation/live_outputs.h"

#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace sorvel {
namespace {

enum State : int {
  kFree,      // no path
  kWriting,   // taken by a thread that writes or clears its path
  kLive,      // a path to remove should the process end
  kRemoving,  // being removed by RemoveLiveOutputs
};

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<const void*> owner{nullptr};
  bool folder = false;
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const void*>::is_always_lock_free,
              "a signal handler reads the table");

// A few sets of up to eight files each, at once, with room to spare.
constexpr int kSlots = 64;
Slot g_slots[kSlots];

constexpr char kPlan[] = "/plan";

// Whether slot `slot` holds `path` of `owner`. Only the owner's thread
// writes a slot it holds, so its path may be read while its owner is `owner`.
bool Holds(const Slot& slot, const void* owner, const QByteArray* path) {
  return slot.state.load(std::memory_order_acquire) == kLive && slot.owner.load(std::memory_order_relaxed) == owner &&
         (path == nullptr || std::strcmp(slot.path, path->constData()) == 0);
}

// Frees `slot`, which its owner holds; where RemoveLiveOutputs is removing
// its path meanwhile, once that is done (bounded: the handler that does it
// ends the process).
void Free(Slot& slot) {
  for (int waits = 0; waits < 10000; ++waits) {
    int state = kLive;
    if (slot.state.compare_exchange_strong(state, kWriting, std::memory_order_acquire)) {
      slot.owner.store(nullptr, std::memory_order_relaxed);
      slot.state.store(kFree, std::memory_order_release);
      return;
    }
    if (state != kRemoving) return;
    sched_yield();
  }
}

}  // namespace

void KeepLiveOutput(const void* owner, const QByteArray& path, bool folder) {
  if (path.size() + sizeof kPlan > PATH_MAX) return;
  for (const Slot& slot : g_slots) {
    if (Holds(slot, owner, &path)) return;
  }
  for (Slot& slot : g_slots) {
    int state = kFree;
    if (!slot.state.compare_exchange_strong(state, kWriting, std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.constData(), static_cast<size_t>(path.size()) + 1);
    slot.folder = folder;
    slot.owner.store(owner, std::memory_order_relaxed);
    slot.state.store(kLive, std::memory_order_release);
    return;
  }
}

void ForgetLiveOutput(const void* owner, const QByteArray& path) {
  for (Slot& slot : g_slots) {
    if (Holds(slot, owner, &path)) Free(slot);
  }
}

void ForgetLiveOutputs(const void* owner) {
  for (Slot& slot : g_slots) {
    if (Holds(slot, owner, nullptr)) Free(slot);
  }
}

void RemoveLiveOutputs() {
  bool taken[kSlots] = {};
  for (int i = 0; i < kSlots; ++i) {
    int state = kLive;
    taken[i] = g_slots[i].state.compare_exchange_strong(state, kRemoving, std::memory_order_acquire);
  }
  // The files first: a staging folder goes only once it is empty.
  for (int i = 0; i < kSlots; ++i) {
    if (taken[i] && !g_slots[i].folder) ::unlink(g_slots[i].path);
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!taken[i] || !g_slots[i].folder) continue;
    char plan[PATH_MAX + sizeof kPlan];
    const size_t length = std::strlen(g_slots[i].path);
    std::memcpy(plan, g_slots[i].path, length);
    std::memcpy(plan + length, kPlan, sizeof kPlan);
    ::unlink(plan);
    ::rmdir(g_slots[i].path);
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!taken[i]) continue;
    g_slots[i].owner.store(nullptr, std::memory_order_relaxed);
    g_slots[i].state.store(kFree, std::memory_order_release);
  }
}

}  // namespace sorvel
