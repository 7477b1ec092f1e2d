// How a job running on the GUI thread lets the window system work between
// sectors (repaint, the stop button). Replaceable so that tests can act at
// exactly that point.
#pragma once

#include <functional>

namespace sorvel {

// Lets pending window events run (or calls the installed replacement). The
// window system gets a turn at most every few milliseconds, however often
// this is called. Off the GUI thread it does nothing.
void PumpMessages();

// Runs `work` on a thread of its own while this thread lets the window
// system work, and calls `slow` once (when given) when the work has lasted
// `slow_ms`. Where no thread can be had, `work` runs on this thread.
void RunBesideWindow(const std::function<void()>& work, const std::function<void()>& slow = {}, int slow_ms = 2000);

// Installs `pump` for PumpMessages; an empty function restores the default.
// Returns the previous one.
std::function<void()> InstallMessagePump(std::function<void()> pump);

}  // namespace sorvel
