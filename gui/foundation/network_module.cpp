/*
 * Lists this machine's IPv4 interfaces and turns them into text the scanner uses. Interfaces come
 * from an installed LocalInterfaceSource, or from the machine when none is installed.
 * GetLocalAddressList packs each usable interface as "address|netmask|broadcast". GetScanHostList
 * takes the broadcasts from that list and adds the remote addresses from the settings.
 * FindRemoteServers sends these targets to the caller's query, keeps the valid addresses it gets
 * back, and drops the machine's own.
 */
#include "gui/foundation/network_module.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>

#include <QStringList>

#include "gui/foundation/application_setting.h"
#include "gui/foundation/string_module.h"

namespace sorvel {
namespace {

class MachineInterfaces final : public LocalInterfaceSource {
 public:
  QList<LocalInterface> Interfaces() override {
    QList<LocalInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      // Only IPv4 entries that have an address are kept; any other family is skipped.
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      LocalInterface entry;
      entry.name = QString::fromUtf8(it->ifa_name);
      // Converted to host byte order, so that bit shifts such as those in LongToIPString read the
      // first octet from the top byte.
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
      if (it->ifa_netmask != nullptr)
        entry.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
      entry.up = (it->ifa_flags & IFF_UP) != 0;
      entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
      entry.point_to_point = (it->ifa_flags & IFF_POINTOPOINT) != 0;
      result.append(entry);
    }
    freeifaddrs(list);
    return result;
  }
};

MachineInterfaces g_machine;
LocalInterfaceSource* g_source = nullptr;

constexpr uint32_t kLoopbackAddress = 0x7F000001;

}  // namespace

LocalInterfaceSource* InstallLocalInterfaceSource(LocalInterfaceSource* source) {
  LocalInterfaceSource* previous = g_source;
  g_source = source;
  return previous;
}

QString GetLocalAddressList() {
  LocalInterfaceSource& source = g_source != nullptr ? *g_source : g_machine;
  QStringList parts;
  for (const LocalInterface& entry : source.Interfaces()) {
    if (!entry.up || entry.address == kLoopbackAddress) continue;
    parts << LongToIPString(static_cast<int32_t>(entry.address))
          << LongToIPString(static_cast<int32_t>(entry.netmask))
          << LongToIPString(static_cast<int32_t>(entry.address | ~entry.netmask));
  }
  return parts.join(QLatin1Char('|'));
}

List<QString> GetScanHostList() {
  List<QString> targets;
  const QStringList local = GetLocalAddressList().split(QLatin1Char('|'), Qt::SkipEmptyParts);
  // Indexes 2, 5, 8 and so on pick the third piece of each triple, which is the broadcast address.
  for (qsizetype i = 2; i < local.size(); i += 3) targets.AddNew(local[i]);
  for (const QString& address : GetRemoteIPList()) targets.AddNew(address);
  return targets;
}

List<QString> GetRemoteIPList() {
  List<QString> addresses;
  ApplicationSetting* settings = AcquireSettings();
  // Remote addresses are numbered from 1, and reading stops at the first empty one, so a gap ends
  // the list.
  for (int i = 1; i < List<QString>::kMaxCount; ++i) {
    const QString address = settings->RemoteIP(i);
    if (address.isEmpty()) break;
    addresses.AddNew(address);
  }
  ReleaseSettings();
  return addresses;
}

void RemoveOwnAddresses(List<QString>& hosts) {
  for (const QString& own : GetLocalAddressList().split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
    const int found = hosts.FindData(own);
    // FindData answers 0 when the text is not found. A netmask or broadcast that appears among the
    // hosts is removed as well.
    if (found != 0) hosts.Remove(found);
  }
}

List<QString> FindRemoteServers(const RemoteHostQuery& get_remote_hosts) {
  QStringList targets;
  for (const QString& target : GetScanHostList()) targets << target;
  ApplicationSetting* settings = AcquireSettings();
  const int32_t port = settings->RemotePort();
  const int32_t timeout = std::min(settings->ScanTimeout(), kMaxScanTimeoutMs);
  // The settings are released before the query runs, so they are not held while the query waits.
  ReleaseSettings();

  const QString answer = get_remote_hosts(targets.join(QLatin1Char('|')), port, timeout);
  List<QString> hosts;
  for (const QString& piece : answer.split(QLatin1Char('|'))) {
    // The first empty piece ends the answer, so in "a||b" the piece "b" is never read.
    if (piece.isEmpty()) break;
    if (!IsDottedAddress(piece) || hosts.FindData(piece) != 0) continue;
    hosts.AddNew(piece);
  }
  RemoveOwnAddresses(hosts);
  return hosts;
}

bool IsDottedAddress(const QString& text) {
  const QStringList pieces = text.split(QLatin1Char('.'));
  if (pieces.size() != 4) return false;
  for (const QString& piece : pieces) {
    if (piece.isEmpty() || piece.size() > 3) return false;
    for (QChar c : piece) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    if (piece.toInt() > 255) return false;
  }
  return true;
}

QString LongToIPString(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

int32_t IPStringToLong(const QString& text) {
  const QStringList pieces = text.split(QLatin1Char('.'));
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t byte = 0;
    // Missing pieces count as 0, so "10.1" gives 10.1.0.0.
    if (i < pieces.size()) {
      // The piece's value as numbers are read everywhere in the program
      // ("&HFF", "1E2", blanks between digits), to the nearest integer
      // (halves to even), of which the low 8 bits count.
      const double value = ReadLeadingNumber(pieces[i]);
      if (std::isfinite(value)) {
        double low = std::fmod(std::nearbyint(value), 256.0);
        // fmod keeps the sign of the value, so -1 becomes 255 here, and 300 becomes 44.
        if (low < 0) low += 256.0;
        byte = static_cast<uint32_t>(low);
      }
    }
    result = (result << 8) | byte;
  }
  return static_cast<int32_t>(result);
}

}  // namespace sorvel
