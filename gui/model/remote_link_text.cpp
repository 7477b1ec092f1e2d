/*
 * Turns a device engine link-error code and a drive path into the text the user reads, and sorts
 * the codes into those about the host's link and the rest. RemoteLinkText first splits the path
 * into service and drive, then picks one text per code; IsHostLinkError stands alone and needs no
 * path.
 */
#include "gui/model/remote_link_text.h"

namespace sorvel {

QString RemoteLinkText(int32_t code, const QString& path) {
  // "\\host:port\X:": the service is "host:port", the drive "X:".
  QString service = path;
  while (service.startsWith(QLatin1Char('\\'))) service.remove(0, 1);
  const qsizetype split = service.indexOf(QLatin1Char('\\'));
  // Without a backslash the drive stays empty and the whole rest is the service, so the drive
  // texts show an empty gap.
  const QString drive = split >= 0 ? service.mid(split + 1) : QString();
  if (split >= 0) service.truncate(split);
  switch (code) {
    case RLC_NOSERVICE:
      return QStringLiteral("%1 では遠隔SCSIサービスが動作していません。").arg(service);
    case RLC_UNREACHABLE:
      return QStringLiteral("%1 に接続できませんでした。").arg(service);
    case RLC_NOFREECONNECTION:
      return QStringLiteral("%1 の遠隔SCSIサービスは接続数が上限に達しています。").arg(service);
    case RLC_CLOSED:
      return QStringLiteral("%1 の遠隔SCSIサービスが接続を閉じました。").arg(service);
    case RLC_CUT:
      return QStringLiteral("%1 との接続が切断されました。").arg(service);
    case RLC_TIMEDOUT:
      return QStringLiteral("SCSI Command timeout (Unable to communicate with device) : "
                            "%1 から制限時間内に応答がありませんでした。")
          .arg(service);
    case RLC_GIVENUP:
      return QStringLiteral("%1 からの応答を待たずに命令を中止しました。").arg(service);
    case RLC_BADANSWER:
      return QStringLiteral("%1 から不正な応答を受信しました。").arg(service);
    case RLC_DRIVENOTSERVED:
      return QStringLiteral("%1 の遠隔SCSIサービスはドライヴ %2 を提供していません。").arg(service, drive);
    case RLC_DRIVEINUSE:
      return QStringLiteral("%1 のドライヴ %2 は他の接続で使用中です。").arg(service, drive);
    case RLC_DRIVEUNAVAILABLE:
      return QStringLiteral("%1 のドライヴ %2 を開けませんでした。存在しないか、他のプロセスで使用中です。")
          .arg(service, drive);
    case RLC_DRIVEREFUSED:
      return QStringLiteral("%1 の遠隔SCSIサービスがドライヴ %2 の使用を断りました。").arg(service, drive);
    // RLC_NONE and any code not listed land here and give an empty string.
    default:
      return QString();
  }
}

// RLC_GIVENUP and the four drive codes are not host-link errors and fall to false.
bool IsHostLinkError(int32_t code) {
  switch (code) {
    case RLC_NOSERVICE:
    case RLC_UNREACHABLE:
    case RLC_NOFREECONNECTION:
    case RLC_CLOSED:
    case RLC_CUT:
    case RLC_TIMEDOUT:
    case RLC_BADANSWER:
      return true;
    default:
      return false;
  }
}

}  // namespace sorvel
