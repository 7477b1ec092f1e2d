// The key that signs this user's output-set plans (output_set.cpp), so that
// a repair acts only on plans this user's program wrote: a plan that came
// with a disk or an archive, or was written by another user or on another
// machine, carries no valid signature and moves and deletes nothing.
//
// The key is 32 random bytes in "$XDG_CONFIG_HOME/sorvel/output-sets.key"
// (~/.config/sorvel), mode 0600, made on first use. Two programs that make it
// at once agree: each writes a file of its own and links it to the name, and
// the loser reads the winner's. Where it can be neither read nor made (a
// read-only home), a key of this process alone signs: its plans are finished
// by itself, and a repair by any later process leaves them and names them.
#pragma once

#include <QByteArray>

namespace sorvel {

// The key for the configuration folder in force now (read once a folder).
QByteArray PlanKey();

// The signature line of a plan whose bytes so far are `before`, for `text`
// appended after them: "mac HEX\n", the HMAC-SHA256 of `before` + `text`.
QByteArray SignatureLine(const QByteArray& before, const QByteArray& text);

// The part of the plan `bytes` up to its last valid signature, without the
// signature lines, and in `size` the bytes up to that signature's line end;
// false when no signature in it is valid. What follows the last valid
// signature (a kill cut the append off) counts as never written.
bool SignedPart(const QByteArray& bytes, QByteArray* text, qsizetype* size = nullptr);

// A short signature of `token` (`letters` of A-Z, a-z, 0-9), for the names
// of staging folders: a folder that carries one was made by this user's
// program, even where a kill left its plan empty.
QByteArray TokenSignature(const QByteArray& token, int letters);

}  // namespace sorvel
