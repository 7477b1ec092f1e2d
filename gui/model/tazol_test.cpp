// The mastering engine binding over the stand-in engine library: arguments,
// names written back, the records it decodes and the order of its signals.
#include "gui/model/tazol.h"

#include <gtest/gtest.h>

#include <climits>

#include <QSignalSpy>
#include <QStringList>
#include <QTimeZone>

#include "gui/model/fake_engine/fake_engine_control.h"

namespace sorvel {
namespace {

using testing::FakeEngine;

// Each byte is shifted out of the unsigned value, so a negative v gives its two's-complement bytes
// with the lowest byte first; 150 comes out as 96 00 00 00.
QByteArray Le32(int32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return b;
}

// Records the names of the signals in the order they arrive.
class SignalLog {
 public:
  // The lambdas capture this and have no context object, so the log must stay alive as long as
  // tazol can raise a signal; each test declares it after the Tazol it watches.
  explicit SignalLog(Tazol& tazol) {
    QObject::connect(&tazol, &Tazol::ChangeISOFile, [this] { names << QStringLiteral("ChangeISOFile"); });
    QObject::connect(&tazol, &Tazol::ChangeISOFileSize, [this] { names << QStringLiteral("ChangeISOFileSize"); });
    QObject::connect(&tazol, &Tazol::ChangeTrack, [this] { names << QStringLiteral("ChangeTrack"); });
  }
  // Returning the names and emptying the list in one step means each check sees only the signals
  // raised since the previous Take.
  QStringList Take() { return std::exchange(names, {}); }
  QStringList names;
};

class TazolTest : public ::testing::Test {
 protected:
  // As a fixture member the engine is set up before the Tazol that each test body makes, and it
  // stays up until the test ends.
  FakeEngine fake_{"full", "libtazol.so"};
};

// Every change of the data area raises both signals, always ChangeISOFile first.
const QStringList kData{"ChangeISOFile", "ChangeISOFileSize"};

TEST_F(TazolTest, NamesComeBackAsTheEngineStoredThemAndSignalsFollow) {
  Tazol tazol;
  SignalLog log(tazol);
  EXPECT_EQ(tazol.FileSystem(), 0);
  // Output 0 of this export is the name the engine reports for the last entry it added or renamed.
  // Every later add and rename in this test reads the same name back.
  fake_.SetOutput("GetISONewFileDirectoryName", 0, QByteArray("LONGNAME.TXT;1"));
  QString name = QStringLiteral("長い名前のファイル.txt");
  ASSERT_TRUE(tazol.AddISOFile(name, QStringLiteral("/tmp/源.txt")));
  EXPECT_EQ(name, QStringLiteral("LONGNAME.TXT;1"));
  EXPECT_EQ(log.Take(), kData);
  // The call log shows the UTF-8 name and path joined by "|", as the caller gave them, not the
  // name the engine stored.
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("AddISOFile 23063 長い名前のファイル.txt|/tmp/源.txt")));
  // A failed add leaves the name and raises nothing.
  fake_.SetResult("AddISOFile", 0);
  name = QStringLiteral("b.txt");
  EXPECT_FALSE(tazol.AddISOFile(name, QStringLiteral("/nope")));
  EXPECT_EQ(name, QStringLiteral("b.txt"));
  EXPECT_TRUE(log.Take().isEmpty());

  // 1700000000 seconds pass through DateToTime unchanged, as the logged calls below show.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
  QString dir = QStringLiteral("DIR");
  ASSERT_TRUE(tazol.MakeISODirectory(dir, 2, when));
  EXPECT_EQ(log.Take(), kData);
  QString dummy = QStringLiteral("D");
  ASSERT_TRUE(tazol.AddISODummyFile(dummy, 4096, when));
  EXPECT_EQ(log.Take(), kData);
  QString big = QStringLiteral("BIG");
  // 0xFFFFFFFF is kMaxFileBytes and is still accepted. The engine receives it in 32 bits, so the
  // log records it as -1.
  ASSERT_TRUE(tazol.AddISODummyFile(big, 0xFFFFFFFFLL, when));
  EXPECT_EQ(log.Take(), kData);
  QString refused = QStringLiteral("R");
  EXPECT_FALSE(tazol.AddISODummyFile(refused, 1LL << 32, when));
  EXPECT_FALSE(tazol.AddISODummyFile(refused, -1, when));
  EXPECT_TRUE(log.Take().isEmpty());
  QString renamed = QStringLiteral("E");
  // A successful rename also writes the engine's name back into new_name.
  ASSERT_TRUE(tazol.RenameISOFile(QStringLiteral("D"), renamed));
  EXPECT_EQ(renamed, QStringLiteral("LONGNAME.TXT;1"));
  EXPECT_EQ(log.Take(), kData);
  ASSERT_TRUE(tazol.RemoveISOFile(QStringLiteral("E")));
  EXPECT_EQ(log.Take(), kData);
  // Changing the directory raises only ChangeISOFile, because the size of the data area does not
  // change.
  ASSERT_TRUE(tazol.ChangeISODirectory(QStringLiteral("\\DIR")));
  EXPECT_EQ(log.Take(), QStringList{"ChangeISOFile"});
  // A change of properties raises no signal at all.
  ASSERT_TRUE(tazol.ChangeISOProperties(QStringLiteral("X"), 2, when));
  EXPECT_TRUE(log.Take().isEmpty());
  // A successful InitISOFS stores the file system and raises both data signals. The failed call
  // after it keeps 17 and raises nothing, since the Take after ClearISO holds only ClearISO's
  // pair.
  ASSERT_TRUE(tazol.InitISOFS(17));
  EXPECT_EQ(tazol.FileSystem(), 17);
  EXPECT_EQ(log.Take(), kData);
  fake_.SetResult("InitISOFS", 0);
  EXPECT_FALSE(tazol.InitISOFS(99));
  EXPECT_EQ(tazol.FileSystem(), 17);
  tazol.ClearISO();
  EXPECT_EQ(log.Take(), kData);
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("MakeISODirectory 23063 2 1700000000 DIR")));
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("AddISODummyFile 23063 0 4096 1700000000 D")));
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("AddISODummyFile 23063 0 -1 1700000000 BIG")));
  EXPECT_TRUE(fake_.Calls("AddISODummyFile 23063 0 0").isEmpty());
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("ChangeISOProperties 23063 2 1700000000 X")));
}

TEST_F(TazolTest, TrackSignalsAndNumbers) {
  Tazol tazol;
  SignalLog log(tazol);
  ASSERT_TRUE(tazol.AddTrack(QStringLiteral("/w/1.wav"), 150, 0, 2));
  EXPECT_EQ(log.Take(), QStringList{"ChangeTrack"});
  fake_.SetResult("ResetTrack", 0);
  // Track 9 reaches the engine as index 8 (see the ResetTrack call checked below). ChangeTrack is
  // raised even when the engine refuses the reset.
  EXPECT_FALSE(tazol.ResetTrack(9, QStringLiteral("/w/2.wav"), 0, 0, 0));
  EXPECT_EQ(log.Take(), QStringList{"ChangeTrack"});  // also when it failed
  ASSERT_TRUE(tazol.RemoveTrack(1));
  EXPECT_EQ(log.Take(), QStringList{"ChangeTrack"});
  fake_.SetResult("RemoveTrack", 0);
  // A refused removal raises nothing, unlike a refused reset.
  EXPECT_FALSE(tazol.RemoveTrack(1));
  EXPECT_TRUE(log.Take().isEmpty());
  tazol.SetEnabledTrackText(true);
  EXPECT_TRUE(tazol.EnabledTrackText());
  // ClearTrack also turns CD-Text off and raises all three signals in this order.
  tazol.ClearTrack();
  EXPECT_FALSE(tazol.EnabledTrackText());
  EXPECT_EQ(log.Take(), (QStringList{"ChangeISOFile", "ChangeISOFileSize", "ChangeTrack"}));
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("ResetTrack 23063 8 0 0 0 /w/2.wav")));
  EXPECT_TRUE(fake_.Calls().contains(QStringLiteral("RemoveTrack 23063 0")));
}

// A track number outside 1..99 never reaches the engine (nor the "- 1"
// that makes its index: RemoveTrack(-2147483648) once overflowed there).
TEST_F(TazolTest, TrackNumbersOutsideADiscStopAtTheBinding) {
  Tazol tazol;
  SignalLog log(tazol);
  fake_.Reset();
  // INT32_MIN would overflow in track_no - 1, and 0 and 100 sit just outside 1..99. No value in
  // the list may produce any engine call.
  for (int32_t track : {INT32_MIN, -1, 0, 100, INT32_MAX}) {
    EXPECT_FALSE(tazol.RemoveTrack(track)) << track;
    EXPECT_TRUE(log.Take().isEmpty());
    EXPECT_FALSE(tazol.ResetTrack(track, QStringLiteral("/w/2.wav"), 0, 0, 0)) << track;
    EXPECT_EQ(log.Take(), QStringList{"ChangeTrack"});  // raised whether or not it succeeded
    EXPECT_EQ(tazol.GetTrackInformation(track), nullptr);
  }
  EXPECT_TRUE(fake_.Calls("RemoveTrack").isEmpty());
  EXPECT_TRUE(fake_.Calls("ResetTrack").isEmpty());
  EXPECT_TRUE(fake_.Calls("GetTrackInformation").isEmpty());
  // 99 is the last accepted number and reaches the engine as index 98.
  EXPECT_TRUE(tazol.RemoveTrack(99));
  EXPECT_EQ(fake_.Calls("RemoveTrack"), QStringList{QStringLiteral("RemoveTrack 23063 98")});
}

TEST_F(TazolTest, TrackRecordsAreDecodedOnlyForExistingTracks) {
  Tazol tazol;
  fake_.SetResult("GetTrackCount", 2);
  QByteArray record = QByteArray("/music/曲.wav") ;
  // The track record is the WAV path zero-padded to 1,024 bytes, followed by four little-endian
  // 32-bit fields: pregap, postgap, control flag and data LBA, in the order checked below.
  record += QByteArray(1024 - record.size(), '\0');
  record += Le32(150) + Le32(75) + Le32(2) + Le32(4575);
  fake_.SetOutput("GetTrackInformation", 1, record);
  // The result and output are set again after Reset, so the checks do not depend on whether Reset
  // keeps them.
  fake_.Reset();
  fake_.SetResult("GetTrackCount", 2);
  fake_.SetOutput("GetTrackInformation", 1, record);
  // With a track count of 2, tracks 0 and 3 are outside 1..GetTrackCount and are answered with
  // null before the engine is asked.
  EXPECT_EQ(tazol.GetTrackInformation(0), nullptr);
  EXPECT_EQ(tazol.GetTrackInformation(3), nullptr);
  EXPECT_TRUE(fake_.Calls("GetTrackInformation").isEmpty());
  auto track = tazol.GetTrackInformation(2);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(fake_.Calls("GetTrackInformation"), QStringList{"GetTrackInformation 23063 1"});
  EXPECT_EQ(track->WaveFileName, QStringLiteral("/music/曲.wav"));
  EXPECT_EQ(track->PregapLBA, 150);
  EXPECT_EQ(track->PostgapLBA, 75);
  EXPECT_EQ(track->TrackControlFlag, 2);
  EXPECT_EQ(track->DataLBA, 4575);
  // At 75 sectors a second, 150 sectors is 2 s, giving 00:02:00, and 4575 sectors is 61 s, giving
  // 01:01:00.
  EXPECT_EQ(track->PregapMSF(), QStringLiteral("00:02:00"));
  EXPECT_EQ(track->DataMSF(), QStringLiteral("01:01:00"));
  EXPECT_EQ(SectorsToMSF(0), QStringLiteral("00:00:00"));
  // Minutes have no cap: 100 × 4500 + 74 sectors is 100 minutes and 74 frames.
  EXPECT_EQ(SectorsToMSF(100 * 4500 + 74), QStringLiteral("100:00:74"));
}

TEST_F(TazolTest, FindRecordsAreDecoded) {
  // A find record is a 1,024-byte name and a 1,024-byte source path, followed by four
  // little-endian 32-bit fields.
  QByteArray record = QByteArray("README.TXT;1");
  record += QByteArray(1024 - record.size(), '\0');
  QByteArray source(1024, 'p');  // fills its field: no terminator
  record += source;
  // A size field of 0xC0000000 must come back as 3 GiB, which needs an unsigned reading.
  QByteArray large = record + Le32(0) + Le32(static_cast<int32_t>(0xC0000000u)) + Le32(0) + Le32(0);
  // The first field carries bits above 16, yet only 2 comes back as FileAttribute. A time of 0
  // gives the epoch as the TimeStamp.
  record += Le32(0x10002) + Le32(123456) + Le32(0) + Le32(1);
  // A host path that is not UTF-8 comes back byte for byte beside its text.
  QByteArray odd = QByteArray("_.TXT;1") + QByteArray(1024 - 7, '\0') + QByteArray("/tmp/\xFF.txt");
  odd += QByteArray(2048 - odd.size(), '\0') + Le32(0) + Le32(1) + Le32(0) + Le32(0);
  fake_.SetOutput("FindISOFile", 0, record);
  fake_.SetOutput("FindISOFile", 1, large);
  fake_.SetOutput("FindISOFile", 2, odd);
  Tazol tazol;
  auto first = tazol.FindISOFirstFile();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name, QStringLiteral("README.TXT;1"));
  EXPECT_EQ(first->OriginalFileName, QString(1024, QLatin1Char('p')));
  EXPECT_EQ(first->SourcePath, QByteArray(1024, 'p'));
  EXPECT_EQ(first->FileAttribute, 2);
  EXPECT_EQ(first->Size, 123456);
  EXPECT_EQ(first->TimeStamp, QDateTime::fromSecsSinceEpoch(0));
  EXPECT_TRUE(first->IsDirectory);
  auto next = tazol.FindISONextFile();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Size, 3LL << 30);  // 3 GiB: unsigned, not negative
  EXPECT_FALSE(next->IsDirectory);
  auto third = tazol.FindISONextFile();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->SourcePath, QByteArray("/tmp/\xFF.txt"));
  // OriginalFileName holds the lossy UTF-8 reading, while SourcePath keeps the exact bytes, the
  // form that opens such a file.
  EXPECT_EQ(third->OriginalFileName, QString::fromUtf8("/tmp/\xFF.txt"));
  // No record is set at index 3, so the walk ends with null.
  EXPECT_EQ(tazol.FindISONextFile(), nullptr);
}

// The low 32 bits are written first, which keeps the 64-bit value little-endian.
QByteArray Le64(uint64_t v) { return Le32(static_cast<int32_t>(v)) + Le32(static_cast<int32_t>(v >> 32)); }

// The identity record of a found entry (40 bytes, little-endian 64-bit
// fields, the top bits used) and the engine's read error: its reason and
// the source path by its bytes, a reason the binding does not know, or one
// without a path, telling nothing.
TEST_F(TazolTest, IdentityRecordsAndReadErrorsAreDecoded) {
  Tazol tazol;
  // Before any result of 1 is set, the identity reads as nothing.
  EXPECT_EQ(tazol.FoundFileIdentity(), std::nullopt);
  // The five 64-bit fields, 40 bytes in all, are device, inode, size, modified seconds and
  // nanoseconds. Their top bits are set to catch any narrowing, and the negative seconds catch a
  // loss of sign.
  fake_.SetOutput("FindISOFileIdentity", 0,
                  Le64(0x8102030405060708u) + Le64(0xF1F2F3F4F5F6F7F8u) + Le64(3ULL << 32) +
                      Le64(static_cast<uint64_t>(int64_t{-2208988800})) + Le64(999999999));
  // A result of 1 is the case in which the identity is decoded.
  fake_.SetResult("FindISOFileIdentity", 1);
  const auto identity = tazol.FoundFileIdentity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->device, 0x8102030405060708u);
  EXPECT_EQ(identity->inode, 0xF1F2F3F4F5F6F7F8u);
  EXPECT_EQ(identity->size, int64_t{3} << 32);
  EXPECT_EQ(identity->modified.seconds, -2208988800);
  EXPECT_EQ(identity->modified.nanoseconds, 999999999);
  // An identity from the data area is not marked as a WAV file's.
  EXPECT_FALSE(identity->wave);

  const QByteArray odd("/tmp/\xFF.bin");
  const QByteArray full(4096, 'q');  // fills the buffer: no terminator
  // The table checks that reasons 4 and 5 map to kChanged and kUnreadable. Reasons 6 and -1, which
  // the binding does not know, give kNone but still pass the path. Reason 0 and reason 1 without a
  // path give kNone and an empty path.
  const struct {
    int32_t reason;
    QByteArray path;
    platform::SourceFailure told;
    QByteArray told_path;
  } cases[] = {
      {0, QByteArray(), platform::SourceFailure::kNone, QByteArray()},
      {4, odd, platform::SourceFailure::kChanged, odd},
      {5, full, platform::SourceFailure::kUnreadable, full},
      {6, odd, platform::SourceFailure::kNone, odd},
      {-1, odd, platform::SourceFailure::kNone, odd},
      {1, QByteArray(), platform::SourceFailure::kNone, QByteArray()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fake_.SetResult("GetReadError", c.reason);
    fake_.SetOutput("GetReadError", 0, c.path);
    // The path starts out stale, so every case proves that ReadFailure overwrites it, with an
    // empty path where that is expected.
    QByteArray path("stale");
    EXPECT_EQ(tazol.ReadFailure(&path), c.told);
    EXPECT_EQ(path, c.told_path);
  }
}

TEST_F(TazolTest, TrackTextSwitchesWorkOverEveryBlock) {
  Tazol tazol;
  fake_.SetResult("GetTrackCount", 3);
  // Switching English titles off writes an empty text for the disc (0) and for each track counted
  // by GetTrackCount: four calls for three tracks.
  tazol.SetTrackTextEnabled(1, 0, false);
  EXPECT_EQ(fake_.Calls("SetTrackText"),
            (QStringList{"SetTrackText 23063 0 1 0 ", "SetTrackText 23063 1 1 0 ", "SetTrackText 23063 2 1 0 ",
                         "SetTrackText 23063 3 1 0 "}));
  fake_.Reset();
  fake_.SetResult("GetTrackCount", 3);
  // Switching an item on writes no text.
  tazol.SetTrackTextEnabled(1, 0, true);
  EXPECT_TRUE(fake_.Calls("SetTrackText").isEmpty());
  // Only an English title on track 2: the Japanese title counts as off.
  fake_.SetOutput("GetTrackText", 2 * 100 + 0 * 10 + 0, QByteArray("Song"));
  EXPECT_TRUE(tazol.GetTrackTextEnabled(0, 0));
  EXPECT_FALSE(tazol.GetTrackTextEnabled(1, 0));
  auto text = tazol.GetTrackTextEx(2, 0);
  EXPECT_EQ(text->Title, QStringLiteral("Song"));
  EXPECT_TRUE(text->TitleEnabled);
  EXPECT_FALSE(text->PerformerEnabled);
  // An ASCII title counts as half-width.
  EXPECT_TRUE(text->IsHalfWidth());
  EXPECT_TRUE(text->LanguageEnabled());
  text->SetLanguageEnabled(true);
  EXPECT_TRUE(text->TitleEnabled);
  text->SetLanguageEnabled(false);
  EXPECT_FALSE(text->LanguageEnabled());

  // Ex writes the six texts, then switches the items that are off.
  fake_.Reset();
  fake_.SetResult("GetTrackCount", 1);
  ISOTrackText t;
  t.Title = QStringLiteral("題");
  t.TitleEnabled = true;
  // The six texts are written first, and then each of the five disabled items is emptied on the
  // disc and on the one track: 6 + 5 × 2 = 16 calls. Call 6 is the disc's empty Japanese
  // performer.
  tazol.SetTrackTextEx(1, 1, t);
  const QStringList calls = fake_.Calls("SetTrackText");
  ASSERT_EQ(calls.size(), 6 + 5 * 2);
  EXPECT_EQ(calls[0], QStringLiteral("SetTrackText 23063 1 1 0 題"));
  EXPECT_EQ(calls[6], QStringLiteral("SetTrackText 23063 0 1 1 "));
}

TEST(ISOTrackTextTest, HalfWidth) {
  ISOTrackText t;
  // An empty text, and below one of only spaces, does not count as half-width.
  EXPECT_FALSE(t.IsHalfWidth());
  t.Title = QStringLiteral("ABC");
  EXPECT_TRUE(t.IsHalfWidth());
  t.Message = QStringLiteral("ｱｲｳ");  // half-width katakana: single bytes in CP932
  EXPECT_TRUE(t.IsHalfWidth());
  // A single full-width character makes the whole text not half-width.
  t.Composer = QStringLiteral("作");
  EXPECT_FALSE(t.IsHalfWidth());
  ISOTrackText blank;
  blank.Arranger = QStringLiteral("   ");
  EXPECT_FALSE(blank.IsHalfWidth());
}

TEST(TazolTimeTest, EngineTimesAreUnixSecondsInLocalTime) {
  // TimeToDate gives local time for the same instant as the engine's seconds.
  EXPECT_EQ(Tazol::TimeToDate(0), QDateTime::fromSecsSinceEpoch(0));
  EXPECT_EQ(Tazol::TimeToDate(0).timeSpec(), Qt::LocalTime);
  // 2024-01-02 03:04:05 UTC is 1704164645 seconds after the epoch.
  EXPECT_EQ(Tazol::DateToTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)), 1704164645);
  // Dates past the 32-bit range are clamped to INT32_MAX or INT32_MIN.
  EXPECT_EQ(Tazol::DateToTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC)), INT32_MAX);
  EXPECT_EQ(Tazol::DateToTime(QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)), INT32_MIN);
  // The five years before 1970 are 1826 days, and 1826 × 86400 = 157766400, so the negative time
  // stays exact.
  EXPECT_EQ(Tazol::DateToTime(QDateTime(QDate(1965, 1, 1), QTime(0, 0), Qt::UTC)), -157766400);
  // INT32_MAX is 2038-01-19 03:14:07 UTC.
  EXPECT_EQ(Tazol::TimeToDate(INT32_MAX), QDateTime(QDate(2038, 1, 19), QTime(3, 14, 7), Qt::UTC));
  // An invalid date gives 0, and a negative time survives the round trip unchanged.
  EXPECT_EQ(Tazol::DateToTime(QDateTime()), 0);
  EXPECT_EQ(Tazol::DateToTime(Tazol::TimeToDate(-86400)), -86400);
}

TEST(TazolPartialLibraryTest, AMissingLaterExportFailsOnlyThatCall) {
  // With the "partial" library, these calls give 0, null and true instead of breaking the whole
  // binding.
  FakeEngine fake("partial", "libtazol.so");
  Tazol tazol;
  EXPECT_EQ(tazol.GetTrackCount(), 0);
  EXPECT_EQ(tazol.GetTrackInformation(1), nullptr);
  EXPECT_TRUE(tazol.IsISOEmpty());
}

}  // namespace
}  // namespace sorvel
