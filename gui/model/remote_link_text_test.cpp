#include "gui/model/remote_link_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>

#include "gui/model/engine_library.h"
#include "gui/model/trelin.h"
#include "testing/kestrow_standalone.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

const QString kDrive = QStringLiteral("\\\\192.168.1.20:8801\\D:");

TEST(RemoteLinkText, EveryCodeInTheUsersWords) {
  const struct {
    int32_t code;
    QString text;
    bool host = false;  // tells of the host's link rather than of the drive
  } cases[] = {
      {RLC_NONE, QString()},
      {RLC_NOSERVICE, QStringLiteral("192.168.1.20:8801 では遠隔SCSIサービスが動作していません。"), true},
      {RLC_UNREACHABLE, QStringLiteral("192.168.1.20:8801 に接続できませんでした。"), true},
      {RLC_NOFREECONNECTION, QStringLiteral("192.168.1.20:8801 の遠隔SCSIサービスは接続数が上限に達しています。"), true},
      {RLC_CLOSED, QStringLiteral("192.168.1.20:8801 の遠隔SCSIサービスが接続を閉じました。"), true},
      {RLC_CUT, QStringLiteral("192.168.1.20:8801 との接続が切断されました。"), true},
      {RLC_TIMEDOUT, QStringLiteral("SCSI Command timeout (Unable to communicate with device) : "
                                     "192.168.1.20:8801 から制限時間内に応答がありませんでした。"), true},
      {RLC_GIVENUP, QStringLiteral("192.168.1.20:8801 からの応答を待たずに命令を中止しました。")},
      {RLC_BADANSWER, QStringLiteral("192.168.1.20:8801 から不正な応答を受信しました。"), true},
      {RLC_DRIVENOTSERVED, QStringLiteral("192.168.1.20:8801 の遠隔SCSIサービスはドライヴ D: を提供していません。")},
      {RLC_DRIVEINUSE, QStringLiteral("192.168.1.20:8801 のドライヴ D: は他の接続で使用中です。")},
      {RLC_DRIVEUNAVAILABLE, QStringLiteral("192.168.1.20:8801 のドライヴ D: を開けませんでした。"
                                             "存在しないか、他のプロセスで使用中です。")},
      {RLC_DRIVEREFUSED, QStringLiteral("192.168.1.20:8801 の遠隔SCSIサービスがドライヴ D: の使用を断りました。")},
      {13, QString()},  // a code of a later engine
      {-1, QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteLinkText(c.code, kDrive), c.text) << c.code;
    EXPECT_EQ(IsHostLinkError(c.code), c.host) << c.code;
  }
  // A host name, and a name without a drive part.
  EXPECT_EQ(RemoteLinkText(RLC_CUT, QStringLiteral("\\\\studio-pc:9000\\E:")),
            QStringLiteral("studio-pc:9000 との接続が切断されました。"));
  EXPECT_EQ(RemoteLinkText(RLC_DRIVEINUSE, QStringLiteral("\\\\studio-pc:9000")),
            QStringLiteral("studio-pc:9000 のドライヴ  は他の接続で使用中です。"));
}

// The real engine through the binding against a real kestrow (D: and E:
// served, G: not, at most two connections): what a failed open and a lost
// link read as.
class RemoteLinkBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLibraryFolder(QFileInfo(QString::fromStdString(testing::BuiltLibraryPath("libtrelin.so"))).path());
  }
  void TearDown() override { SetEngineLibraryFolder(QString()); }
  static QString Drive(uint16_t port, char letter) {
    return QStringLiteral("\\\\127.0.0.1:%1\\%2:").arg(port).arg(QLatin1Char(letter));
  }

  testing::ScratchDir dir_;
  testing::ScopedEnv drives_{"SORVEL_DRIVES", "F:=emu:" + (dir_ / "local.state").string() + ",medium=cd-r"};
};

TEST_F(RemoteLinkBindingTest, FailedOpensAndLostLinksSayWhatHappened) {
  testing::KestrowStandalone daemon(dir_ / "daemon",
                                    "D:=emu:" + (dir_ / "d.state").string() + ",medium=cd-r;E:=emu:" +
                                        (dir_ / "e.state").string() + ",medium=dvd-r",
                                    "DE", 2);
  ASSERT_TRUE(daemon.Start());
  const QString service = QStringLiteral("127.0.0.1:%1").arg(daemon.port());
  Trelin holder;
  Trelin other;
  EXPECT_FALSE(other.OpenDeviceEx(Drive(daemon.port(), 'G')));
  EXPECT_EQ(other.GetLinkError(), RLC_DRIVENOTSERVED);
  EXPECT_EQ(other.GetSCSIErrorDescription(),
            service + QStringLiteral(" の遠隔SCSIサービスはドライヴ G: を提供していません。"));
  ASSERT_TRUE(holder.OpenDeviceEx(Drive(daemon.port(), 'D')));
  EXPECT_EQ(holder.GetLinkError(), RLC_NONE);
  EXPECT_FALSE(other.OpenDeviceEx(Drive(daemon.port(), 'D')));
  QString path;
  EXPECT_EQ(other.GetLinkError(&path), RLC_DRIVEINUSE);
  EXPECT_EQ(path, Drive(daemon.port(), 'D'));
  EXPECT_EQ(other.GetSCSIErrorDescription(), service + QStringLiteral(" のドライヴ D: は他の接続で使用中です。"));
  // Both connections held: the daemon has none free.
  Trelin third;
  ASSERT_TRUE(third.OpenDeviceEx(Drive(daemon.port(), 'E')));
  EXPECT_FALSE(other.OpenDeviceEx(Drive(daemon.port(), 'D')));
  EXPECT_EQ(other.GetSCSIErrorDescription(),
            service + QStringLiteral(" の遠隔SCSIサービスは接続数が上限に達しています。"));
  // The daemon killed: the holder's link is lost (closed by the daemon, as a
  // ready check finds it when the link had not yet been seen to drop), and a
  // ready check that opens the drive again finds nobody at the port.
  daemon.Kill();
  const QString closed = service + QStringLiteral(" の遠隔SCSIサービスが接続を閉じました。");
  const QString nobody = service + QStringLiteral(" では遠隔SCSIサービスが動作していません。");
  EXPECT_FALSE(holder.IsReady());
  EXPECT_EQ(holder.GetSCSIErrorStatus(), 0xFFFFFF);
  EXPECT_THAT(holder.GetSCSIErrorDescription(), ::testing::AnyOf(closed, nobody));
  EXPECT_FALSE(holder.IsReady());
  EXPECT_EQ(holder.GetSCSIErrorDescription(), nobody);
  // A local drive has no link: a drive that is gone reads as the sense text.
  ASSERT_TRUE(holder.OpenDeviceEx(QStringLiteral("\\\\.\\F:")));
  EXPECT_EQ(holder.GetLinkError(), RLC_NONE);
  EXPECT_TRUE(holder.GetLinkErrorDescription().isEmpty());
  EXPECT_TRUE(holder.CloseDevice());
  EXPECT_EQ(holder.GetSCSIErrorDescription(), QStringLiteral("SCSI Command timeout (Unable to communicate with device)"));
}

}  // namespace
}  // namespace sorvel
