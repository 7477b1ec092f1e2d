/*
 * Keeps one 32-byte key per configuration folder and signs plans with its HMAC-SHA256. PlanKey
 * reads the key file, or else makes it, or else reads it again after losing a race, or else falls
 * back to a random key for this process alone. The result is cached per folder behind a mutex.
 * SignatureLine writes "mac HEX" lines, and SignedPart finds the last one that matches and strips
 * all signature lines from the text before it.
 */
#include "gui/foundation/plan_key.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>
#include <cerrno>

#include "gui/foundation/file.h"
#include "gui/foundation/file_paths.h"

namespace sorvel {
namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr char kSignaturePrefix[] = "mac ";

// The key at `path`: a regular file of this user's, of the key's size.
bool ReadKey(const QByteArray& path, QByteArray* key) {
  // O_NOFOLLOW refuses a symlink at the name, and fstat on the open descriptor checks the very
  // file that pread then reads.
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  key->resize(kKeyBytes);
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    st.st_size == kKeyBytes && ::pread(fd, key->data(), kKeyBytes, 0) == kKeyBytes;
  ::close(fd);
  return read;
}

QByteArray RandomKey() {
  QByteArray key(kKeyBytes, '\0');
  QRandomGenerator::system()->generate(key.begin(), key.end());
  return key;
}

// Makes the key at `path` whole before it takes its name, so that no
// program reads a part of it.
bool MakeKey(const QByteArray& folder, const QByteArray& path, QByteArray* key) {
  ::mkdir(QByteArray(folder.left(folder.lastIndexOf('/'))).constData(), 0700);
  ::mkdir(folder.constData(), 0700);
  // The random suffix gives each process its own part file, and O_EXCL makes sure it is new.
  const QByteArray part = folder + "/.output-sets.key~" + RandomToken();
  const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  *key = RandomKey();
  const bool written = WriteAllBytes(fd, *key) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails if another process named its key first; the caller then reads that winner's key
  // instead.
  const bool named = written && ::link(part.constData(), path.constData()) == 0;
  ::unlink(part.constData());
  return named;
}

}  // namespace

QByteArray PlanKey() {
  static QMutex mutex;
  static QByteArray folder_in_use, key_in_use;
  const QMutexLocker lock(&mutex);
  const QByteArray folder = QFile::encodeName(UserConfigFolder());
  // An empty key never counts as cached, and a changed folder loads its own key.
  if (folder == folder_in_use && !key_in_use.isEmpty()) return key_in_use;
  const QByteArray path = folder + "/output-sets.key";
  QByteArray key;
  if (!ReadKey(path, &key) && !MakeKey(folder, path, &key) && !ReadKey(path, &key)) key = RandomKey();
  folder_in_use = folder;
  key_in_use = key;
  return key;
}

QByteArray SignatureLine(const QByteArray& before, const QByteArray& text) {
  QMessageAuthenticationCode code(QCryptographicHash::Sha256, PlanKey());
  code.addData(before);
  code.addData(text);
  return kSignaturePrefix + code.result().toHex() + '\n';
}

bool SignedPart(const QByteArray& bytes, QByteArray* text, qsizetype* size) {
  const QByteArray key = PlanKey();
  QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
  qsizetype signed_end = -1;
  for (qsizetype at = 0; at < bytes.size();) {
    const qsizetype end = bytes.indexOf('\n', at);
    if (end < 0) break;
    if (bytes.mid(at, sizeof kSignaturePrefix - 1) == kSignaturePrefix) {
      code.reset();
      code.addData(bytes.constData(), static_cast<int>(at));
      // The MAC covers every byte before this line, earlier signature lines included. A later
      // match replaces an earlier one, so signed_end ends at the last valid signature.
      if (code.result().toHex() == bytes.mid(at + 4, end - at - 4)) {
        signed_end = at;
        if (size != nullptr) *size = end + 1;
      }
    }
    at = end + 1;
  }
  if (signed_end < 0) return false;
  text->clear();
  for (qsizetype at = 0; at < signed_end;) {
    const qsizetype end = bytes.indexOf('\n', at);
    if (bytes.mid(at, sizeof kSignaturePrefix - 1) != kSignaturePrefix) text->append(bytes.mid(at, end + 1 - at));
    at = end + 1;
  }
  return true;
}

QByteArray TokenSignature(const QByteArray& token, int letters) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const QByteArray mac =
      QMessageAuthenticationCode::hash("staging folder " + token, PlanKey(), QCryptographicHash::Sha256);
  QByteArray signature;
  // Uses the first `letters` bytes of the 32-byte MAC, each taken modulo 62. For example, byte 200
  // gives 200 % 62 = 14, which is 'O'.
  for (int i = 0; i < letters; ++i) signature += kLetters[static_cast<unsigned char>(mac[i]) % (sizeof kLetters - 1)];
  return signature;
}

}  // namespace sorvel
