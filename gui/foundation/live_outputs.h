// The files and folders that the output sets of this process made and that
// nothing needs should the process end before they are put in place: a
// set's temporaries and staging folders, each kept from when it is made
// until it is removed or its set begins to commit. A second terminating
// signal ends the program at once, from its handler: RemoveLiveOutputs
// removes them there, so that no partial image stays in the user's folder.
// A set that commits is left to the next job's repair. The record is a fixed
// table of paths published by atomics, so that the handler neither locks nor
// allocates.
#pragma once

#include <QByteArray>

namespace sorvel {

// Records `path`, made by the output set `owner`: a file, or a staging
// folder (removed with its plan). A path too long, or one more than the
// table holds, is not recorded (the next job's repair removes it).
void KeepLiveOutput(const void* owner, const QByteArray& path, bool folder);
// `path` of `owner` needs no removal any more.
void ForgetLiveOutput(const void* owner, const QByteArray& path);
// No path of `owner` needs removal any more.
void ForgetLiveOutputs(const void* owner);
// Removes every path recorded, the files first, then each folder with its
// plan, and forgets them. Async-signal-safe.
void RemoveLiveOutputs();

}  // namespace sorvel
