// The track pane with the real mastering engine: the track limit with and
// without a data area, decoded MP3 files in the temporary folder, playlists
// that nest, loop or name a FIFO, moves, removal of the data track, clearing,
// the gauge and the rows, and the track and album dialogs applied to the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "gui/controls/circle_graph.h"
#include "gui/controls/color.h"
#include "gui/controls/numeric_up_down.h"
#include "gui/dialogs/property_iso_file.h"
#include "gui/dialogs/property_track.h"
#include "gui/foundation/regular_file.h"
#include "gui/jobs/acm_decoder.h"
#include "gui/jobs/well_writer.h"
#include "gui/workspace/main_form_fixture.h"
#include "platform/text_encoding.h"
#include "testing/file_bytes.h"
#include "testing/gui/modal_answer.h"
#include "testing/gui/mp3_fixture.h"
#include "testing/stand_in_file.h"

namespace sorvel {
namespace {

// Tests for the track pane: each test opens a MainForm on a fresh temporary folder, feeds it
// files, playlists, drops, keys or menu commands, then reads the engine's image, the source map,
// the temporary folder and the pane's rows. TrackListTest holds the shared helpers, and
// TrackLimitTest runs the limit tests once without and once with a data area. The recorder ui_
// logs every message, dialog and menu the form raises and hands back answers queued beforehand, so
// a question with no queued answer does not block. Pump runs pending events, so it is called after
// a change and before the rows are read.
const QString kTrackLimit = QStringLiteral("１００以上のトラックは作成できません。");

class TrackListTest : public testing::MainFormTest {
 protected:
  // Builds the settings as CR LF text with the TEMP folder under [PATH]. A media line such as
  // "Tiny\t100" puts a [DISCCAPACITY] section in front of it. The folder is created first so that
  // decoding and TempFiles have somewhere to work.
  MainForm& OpenWithTemp(const std::string& media = std::string()) {
    std::filesystem::create_directories(Temp());
    std::string ini = "[PATH]\r\nTEMP=" + Temp().string() + "\r\n";
    if (!media.empty()) ini = "[DISCCAPACITY]\r\nMedia1=" + media + "\r\n" + ini;
    return Open(ini);
  }
  std::filesystem::path Temp() const { return scratch_ / "temp"; }
  // The message of a file that is no audio file the engine takes.
  static QString Unsupported(const QString& path) {
    return QStringLiteral("音楽ファイル ") + path +
           QStringLiteral(" は開けないか、または未対応の形式です。\r\n"
                          "（44.1KhzでサンプリングされたWAVファイル、または44.1KHzに変換可能なMP3ファイルのみ対応）");
  }

  // Adds a folder holding one small file, which becomes the data track in row 1. The assertion
  // expects exactly one row, so this must run while the list is still empty.
  void AddDataArea() {
    Write(Host("data/readme.txt"), "hello");
    form_->AddPathToLayout(Q(Host("data")));
    Pump();
    ASSERT_EQ(form_->lsvTracks()->topLevelItemCount(), 1);
  }

  // Audio tracks titled "T1".."Tn" in English, each from its own WAV.
  void AddTitledTracks(int n) {
    // GetTrackCount right after an add is the number of the new track, so each title lands on the
    // track just added, even when a data track comes first.
    for (int i = 1; i <= n; ++i) {
      const QString name = QStringLiteral("w%1.wav").arg(i);
      ASSERT_TRUE(form_->AddAudioFile(Q(Wave(Host(name.toStdString())))));
      form_->mobjImageFile().SetTrackText(form_->mobjImageFile().GetTrackCount(), 0, 0,
                                          QStringLiteral("T%1").arg(i));
    }
    Pump();
  }

  // Calls ClearTracks directly, so no confirmation question is asked. The menu command in
  // ClearEmptiesTracksAndDataArea does ask one.
  void ClearTrackList(MainForm& form) {
    form.ClearTracks();
    Pump();
  }

  // Rows are 1-based, as the pane numbers them. The first row listed becomes the current item, and
  // the property dialog opens on that row, so {3, 2, 4} shows track 3's texts.
  void Select(std::initializer_list<int> rows) {
    QTreeWidget* list = form_->lsvTracks();
    list->clearSelection();
    bool first = true;
    for (int row : rows) {
      QTreeWidgetItem* item = list->topLevelItem(row - 1);
      ASSERT_NE(item, nullptr) << row;
      if (first) list->setCurrentItem(item);
      first = false;
      item->setSelected(true);
    }
  }
  // Returns 1-based row numbers, matching Select, so a move can be checked as the selection
  // following its rows.
  QList<int> SelectedRows() const {
    QList<int> rows;
    for (int i = 0; i < form_->lsvTracks()->topLevelItemCount(); ++i)
      if (form_->lsvTracks()->topLevelItem(i)->isSelected()) rows << i + 1;
    return rows;
  }
  // Column 1 holds the title and column 3 the source file name. Tests compare these to show that
  // the texts and files moved together.
  QStringList Titles() const {
    QStringList titles;
    for (int i = 0; i < form_->lsvTracks()->topLevelItemCount(); ++i)
      titles << form_->lsvTracks()->topLevelItem(i)->text(1);
    return titles;
  }
  QStringList Sources() const {
    QStringList sources;
    for (int i = 0; i < form_->lsvTracks()->topLevelItemCount(); ++i)
      sources << form_->lsvTracks()->topLevelItem(i)->text(3);
    return sources;
  }
  // Names are sorted so the comparison does not depend on directory order. The iterator throws if
  // the temp folder is missing, which OpenWithTemp prevents.
  QStringList TempFiles() const {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp()))
      names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
  }
};

// The bool parameter says whether a data area is added first; the suite's instantiation names the
// two runs WithData and WithoutData.
class TrackLimitTest : public TrackListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TrackLimitTest, NinetyNineTracksTheDataTrackIncluded) {
  const bool with_data = GetParam();
  MainForm& form = OpenWithTemp();
  if (with_data) AddDataArea();
  // The limit counts the data track, so 98 audio tracks plus the data track, or 99 audio tracks
  // alone, both fill the list to 99.
  const int audio = with_data ? 98 : 99;
  const auto wave = Wave(Host("one.wav"), 1);
  for (int i = 0; i < audio; ++i) ASSERT_TRUE(form.AddAudioFile(Q(wave))) << i;
  EXPECT_TRUE(ui_.messages().isEmpty());
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 99);
  // One message per refused file, before anything is opened.
  EXPECT_FALSE(form.AddAudioFile(Q(wave)));
  // Even a file that does not exist gets the limit message rather than the unsupported-file one,
  // which shows the limit is checked before the file is opened.
  EXPECT_FALSE(form.AddAudioFile(Q(Host("missing.mp3"))));
  EXPECT_EQ(MessageTexts(), QStringList({kTrackLimit, kTrackLimit}));
  EXPECT_EQ(ui_.messages()[0].style, 48);
  EXPECT_EQ(ui_.messages()[0].caption, QStringLiteral("Sorvel"));
  Pump();
  EXPECT_EQ(form.lsvTracks()->topLevelItemCount(), 99);
  EXPECT_EQ(form.lsvTracks()->topLevelItem(98)->text(0), QStringLiteral("Track 99"));
}

// A playlist longer than the room left adds what fits and tells the rest in
// one message with their count: the entries of a playlist inside it read
// before the limit, and a playlist inside it past the limit as one. Its "#"
// lines are entries too: one before the limit is told as no audio file, those
// past it are counted.
TEST_P(TrackLimitTest, APlaylistPastTheLimitIsToldOnceWithTheCountLeftOut) {
  // The playlist holds 1 "#EXTM3U" line, 250 WAV lines, 100 "#EXTINF" lines (for i from 150 to
  // 249) and two inner.m3u lines.
  const bool with_data = GetParam();
  MainForm& form = OpenWithTemp();
  if (with_data) AddDataArea();
  const auto wave = Wave(Host("list/one.wav"), 1);
  std::string inner;
  for (int i = 0; i < 50; ++i) inner += "one.wav\r\n";
  testing::WriteFileBytes(Host("list/inner.m3u"), inner);
  std::string top = "#EXTM3U\r\n";
  for (int i = 0; i < 250; ++i) {
    if (i >= 150) top += "#EXTINF:1,Title " + std::to_string(i) + "\r\n";
    top += wave.string() + "\r\n";
    // Without a data area the list fills at i = 48: 21 WAVs (i = 0..20), then inner's 50, then 28
    // more. So the inner.m3u at i = 20 is expanded, and the one at i = 200 comes after the limit.
    if (i == 20 || i == 200) top += "inner.m3u\r\n";
  }
  testing::WriteFileBytes(Host("list/top.m3u"), top);
  EXPECT_FALSE(form.AddAudioFile(Q(Host("list/top.m3u"))));
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 99);
  // Entries: 1 + 250 + 100 + 50 from the expanded inner + 1 for the unexpanded one = 402. Take
  // away the "#EXTM3U" line, already reported on its own, and the tracks added. Without data that
  // is 401 - 99 = 302; with data it is 401 - 98 = 303.
  const int left_out = 250 + 100 + 50 + 1 - (with_data ? 98 : 99);
  EXPECT_EQ(MessageTexts(),
            QStringList({Unsupported(Q(Host("list/#EXTM3U"))),
                         kTrackLimit + QStringLiteral("\r\nプレイリストの %1 個のファイルは追加されませんでした。").arg(left_out)}));
  EXPECT_EQ(ui_.messages()[1].style, 48);
  // A playlist given when the list is already full counts all of its entries.
  ui_.Clear();
  EXPECT_FALSE(form.AddAudioFile(Q(Host("list/inner.m3u"))));
  EXPECT_EQ(MessageTexts(), QStringList{kTrackLimit + QStringLiteral("\r\nプレイリストの 50 個のファイルは追加されませんでした。")});
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 99);
}

INSTANTIATE_TEST_SUITE_P(DataArea, TrackLimitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithData" : "WithoutData"; });

TEST_F(TrackListTest, DecodedFilesGetTheirOwnTemporaryWavesAndTagTexts) {
  std::filesystem::path encoded;
  std::filesystem::create_directories(scratch_ / "src");
  // Encodes one second of 44100 Hz stereo at 128 kbit/s. The three copies below share these bytes
  // and differ only in their tag and folder.
  ASSERT_TRUE(testing::EncodeMp3(scratch_ / "src", "a", 44100, 2, 1.0, "-b 128", &encoded));
  const std::string mp3 = testing::ReadFileBytes(encoded);
  const std::string japanese = platform::Utf8ToCp932("曲名");
  for (const char* folder : {"one", "two", "three"}) std::filesystem::create_directories(Host(folder));
  testing::WriteFileBytes(Host("one/a.mp3"), mp3 + testing::Id3v1Tag(japanese, "", ""));
  testing::WriteFileBytes(Host("two/a.mp3"), mp3 + testing::Id3v1Tag("Song", "Band", ""));
  testing::WriteFileBytes(Host("three/a.mp3"), mp3);
  const auto wave = Wave(Host("direct.wav"));

  MainForm& form = OpenWithTemp();
  const bool added = form.AddAudioFile(Q(Host("one/a.mp3")));
  // On failure the message shows the last text raised and what is in the temporary folder.
  ASSERT_TRUE(added) << ui_.LastText().toStdString() << " temp files " << TempFiles().join(",").toStdString();
  ASSERT_TRUE(form.AddAudioFile(Q(Host("two/a.mp3"))));
  ASSERT_TRUE(form.AddAudioFile(Q(Host("three/a.mp3"))));
  ASSERT_TRUE(form.AddAudioFile(Q(wave)));
  Pump();
  EXPECT_TRUE(ui_.messages().isEmpty()) << MessageTexts().join(u'\n').toStdString();
  // The three MP3s share the name a.mp3, so the decoded WAVs get distinct names. The first keeps
  // the plain name and the next two get "1~" and "2~" prefixes. The directly added WAV is not
  // copied into the folder.
  EXPECT_EQ(TempFiles(), QStringList({"1~a.mp3", "2~a.mp3", "a.mp3"}));
  EXPECT_EQ(Sources(), QStringList({"a.mp3", "1~a.mp3", "2~a.mp3", "direct.wav"}));
  // The source map links a decoded temporary file back to the MP3 it came from.
  EXPECT_EQ(form.mobjSourceFiles().GetData(Q(Temp() / "1~a.mp3")), Q(Host("two/a.mp3")));
  // The decoded file is a WAV the engine took: the pane shows its length.
  EXPECT_NE(form.lsvTracks()->topLevelItem(0)->text(5), QStringLiteral("00:00:00"));

  Tazol& image = form.mobjImageFile();
  // Arguments are (track, block, item): block 0 is English and block 1 is Japanese, item 0 is the
  // title and item 1 the performer. The CP932 title lands in block 1 and the ASCII tag in block 0.
  EXPECT_EQ(image.GetTrackText(1, 1, 0), QStringLiteral("曲名"));
  EXPECT_EQ(image.GetTrackText(1, 0, 0), QString());
  EXPECT_EQ(image.GetTrackText(2, 0, 0), QStringLiteral("Song"));
  EXPECT_EQ(image.GetTrackText(2, 0, 1), QStringLiteral("Band"));
  EXPECT_EQ(image.GetTrackText(2, 1, 0), QString());
  EXPECT_TRUE(image.EnabledTrackText());
  // The title column shows whichever block holds a title. The untagged MP3 and the WAV show
  // nothing.
  EXPECT_EQ(Titles(), QStringList({"曲名", "Song", "", ""}));

  // Removing a decoded track deletes its WAV; a WAV added directly stays.
  Select({2, 4});
  ui_.QueueAnswer(kIdYes);
  form.mnuTrackRemove_Click();
  Pump();
  // Rows 2 and 4 were the second MP3, decoded to 1~a.mp3, and direct.wav. Only the decoded file is
  // deleted.
  EXPECT_EQ(TempFiles(), QStringList({"2~a.mp3", "a.mp3"}));
  EXPECT_TRUE(std::filesystem::exists(wave));
  EXPECT_EQ(Sources(), QStringList({"a.mp3", "2~a.mp3"}));
  // Unloading the window clears the rest.
  form_.reset();
  EXPECT_TRUE(TempFiles().isEmpty());
  EXPECT_TRUE(std::filesystem::exists(wave));
}

// An MP3's ID3v1 texts reach the CD-Text of a saved image as cd-info reads
// it back: ISO 8859-1 letters in the English block as they are; a letter the
// block cannot hold (half-width katakana) as "?", with one warning naming the
// track and item.
TEST_F(TrackListTest, TagTextsReachTheCdTextOfASavedImage) {
  // The check reads the saved image back with an external program, so the test needs cd-info to be
  // installed.
  ASSERT_TRUE(testing::RequireTool("cd-info"));
  std::filesystem::path encoded;
  std::filesystem::create_directories(scratch_ / "src");
  ASSERT_TRUE(testing::EncodeMp3(scratch_ / "src", "a", 44100, 2, 1.0, "-b 128", &encoded));
  const std::string mp3 = testing::ReadFileBytes(encoded);
  const struct {
    std::string title, performer;  // the tag's bytes
    const char* shown_title;
    const char* shown_performer;
  } rows[] = {
      {"Caf\xE9 No\xEBl", "\xC9ric", "Café Noël", "Éric"},
      {"Song", "Band", "Song", "Band"},
      {"Song", platform::Utf8ToCp932("ｱｰﾃｨｽﾄ"), "Song", "??????"},
  };
  MainForm& form = OpenWithTemp();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::filesystem::path file = Host("tags/" + std::to_string(i + 1) + ".mp3");
    Write(file, mp3 + testing::Id3v1Tag(rows[i].title, rows[i].performer, ""));
    ASSERT_TRUE(form.AddAudioFile(Q(file))) << ui_.LastText().toStdString();
  }
  Pump();
  const std::filesystem::path out = scratch_ / "out";
  std::filesystem::create_directories(out);
  WellWriter writer;
  QStringList warnings;
  // Only warnings are gathered. Other status types from the job are ignored, so the comparison
  // below sees exactly the one katakana warning.
  QObject::connect(&writer, &DiscJob::StatusChange, [&](int32_t type, const QString& text) {
    if (type == kStatusWarning) warnings << text;
  });
  ASSERT_TRUE(writer.StartWriteFile(Q(out / "tags"), form.mobjImageFile()));
  EXPECT_EQ(warnings, QStringList{QStringLiteral(
                          "警告：CD-TEXTの英語ブロックに書き込めない文字は ? になります (トラック 3 の演奏者)。")});
  std::filesystem::create_symlink("tags.img", out / "tags.bin");  // cd-info's name for the image
  std::string info;
  // cd-info runs from inside the output folder so that the names in the cue file resolve there.
  // Its stderr is captured too, so a failure shows the whole output.
  ASSERT_EQ(testing::RunCommand("cd '" + out.string() + "' && cd-info --no-device-info --no-cddb --cue-file tags.cue 2>&1",
                                &info),
            0)
      << info;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string track = "CD-TEXT for Track  " + std::to_string(i + 1) + ":";  // "%2d"
    const size_t at = info.find(track);
    ASSERT_NE(at, std::string::npos) << info;
    // For the last track there is no next header, so find returns npos. The length npos - at is
    // then clamped by substr to the rest of the output.
    const std::string section = info.substr(at, info.find("CD-TEXT for Track", at + track.size()) - at);
    EXPECT_NE(section.find(std::string("TITLE: ") + rows[i].shown_title + "\n"), std::string::npos) << section;
    EXPECT_NE(section.find(std::string("PERFORMER: ") + rows[i].shown_performer + "\n"), std::string::npos)
        << section;
  }
}

TEST_F(TrackListTest, UnreadableAndRefusedFilesLeaveNothingBehind) {
  MainForm& form = OpenWithTemp();
  std::filesystem::create_directories(Host(""));
  // Each case is a different way to fail: random bytes named .mp3, a WAV too short for a header, a
  // folder named .mp3, missing files, and a missing file in a missing folder with an extension the
  // engine does not take. Every one gets the same single message.
  testing::WriteFileBytes(Host("bad.mp3"), std::string(5000, 'x'));
  testing::WriteFileBytes(Host("bad.wav"), std::string(100, 'x'));
  std::filesystem::create_directories(Host("folder.mp3"));
  for (const char* name : {"bad.mp3", "bad.wav", "folder.mp3", "missing.wav", "missing.mp3", "sub/missing.ogg"}) {
    ui_.Clear();
    EXPECT_FALSE(form.AddAudioFile(Q(Host(name)))) << name;
    ASSERT_EQ(ui_.messages().size(), 1) << name;
    EXPECT_EQ(ui_.LastText(), Unsupported(Q(Host(name))));
  }
  // No half-decoded WAV is left behind, and neither the image nor the source map gains an entry.
  EXPECT_TRUE(TempFiles().isEmpty());
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 0);
  EXPECT_EQ(form.mobjSourceFiles().Count(), 0);
}

// A playlist line holding a NUL byte names no file: the WAV named by the part
// before it is not added, so the track list and the sources stay in step.
TEST_F(TrackListTest, ANameHoldingANulByteAddsNothing) {
  MainForm& form = OpenWithTemp();
  const auto wave = Wave(Host("nul/1.wav"));
  const std::string nul(1, '\0');
  testing::WriteFileBytes(Host("nul/list.m3u"), wave.string() + nul + "x.wav\r\n" + wave.string() + nul + ".mp3\r\n");
  EXPECT_FALSE(form.AddAudioFile(Q(Host("nul/list.m3u"))));
  // One message for each of the two lines.
  EXPECT_EQ(ui_.messages().size(), 2);
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 0);
  EXPECT_EQ(form.mobjSourceFiles().Count(), 0);
  EXPECT_TRUE(TempFiles().isEmpty());
  // The WAV itself is fine when named directly. Clearing then empties the source map, which shows
  // that the refused lines left no entry behind.
  EXPECT_TRUE(form.AddAudioFile(Q(wave)));
  form.ClearTracks();
  EXPECT_EQ(form.mobjSourceFiles().Count(), 0);
}

TEST_F(TrackListTest, PlaylistsNestLoopAndNameAFifoWithoutHanging) {
  MainForm& form = OpenWithTemp();
  const auto w1 = Wave(Host("list/1.wav"));
  const auto w2 = Wave(Host("list/2.wav"));
  const auto w3 = Wave(Host("list/3.wav"));
  // A FIFO with no writer would block any read, so adding it must fail without opening it for
  // reading.
  ASSERT_EQ(::mkfifo(Host("list/x.wav").c_str(), 0600), 0);
  auto line = [](const std::filesystem::path& p) { return p.string(); };
  const auto inner = Host("list/inner.m3u");
  const auto self = Host("list/self.m3u");
  const auto mutual_a = Host("list/mutual_a.m3u");
  const auto mutual_b = Host("list/mutual_b.m3u");
  // inner names self.m3u, and self.m3u names itself before w3. mutual_a and mutual_b name each
  // other, with bare CR line ends.
  testing::WriteFileBytes(inner, line(w2) + "\r\n" + line(self) + "\r\n");
  testing::WriteFileBytes(self, line(self) + "\n" + line(w3) + "\n");
  testing::WriteFileBytes(mutual_a, line(mutual_b) + "\r");
  testing::WriteFileBytes(mutual_b, line(mutual_a) + "\r");
  const auto top = Host("list/top.m3u");
  testing::WriteFileBytes(top, line(w1) + "\r\n" + line(inner) + "\r\n" + line(mutual_a) + "\r\n" +
                                   line(Host("list/x.wav")) + "\r\n");
  // The call returns false because of the FIFO. Everything reachable without a loop is still
  // added: w1, then w2 from inner, then w3 from self.m3u.
  EXPECT_FALSE(form.AddAudioFile(Q(top)));
  Pump();
  EXPECT_EQ(Sources(), QStringList({"1.wav", "2.wav", "3.wav"}));
  // Only the FIFO is reported; loops fail silently like unopenable playlists.
  EXPECT_EQ(MessageTexts().size(), 1);
  EXPECT_TRUE(ui_.LastText().contains(Q(Host("list/x.wav"))));
  // A clean playlist with CR LF adds each entry once.
  ui_.Clear();
  const auto clean = Host("list/clean.m3u");
  testing::WriteFileBytes(clean, line(w3) + "\r\n" + line(w1) + "\r\n");
  EXPECT_TRUE(form.AddAudioFile(Q(clean)));
  Pump();
  // The clean list appends after the earlier tracks. Duplicates of files already in the list are
  // allowed.
  EXPECT_EQ(Sources(), QStringList({"1.wav", "2.wav", "3.wav", "3.wav", "1.wav"}));
  EXPECT_TRUE(ui_.messages().isEmpty());
  // A playlist that does not exist fails without any message, the same as a loop.
  EXPECT_FALSE(form.AddAudioFile(Q(Host("list/none.m3u"))));
  EXPECT_TRUE(ui_.messages().isEmpty());
}

// A playlist or audio file that is there but is no regular file (or a
// playlist beyond 64 MiB) is refused at once with a message; nothing waits.
TEST_F(TrackListTest, ForeignPlaylistsAndAudioFilesAreToldWithoutWaiting) {
  MainForm& form = OpenWithTemp();
  struct Case {
    const char* name;
    testing::StandIn stand_in;
    QString (*text)(const QString& path);
  };
  auto not_regular = [](const QString& path) {
    return FileProblemText(path, FileProblem{FileProblem::kNotRegular, 0});
  };
  auto too_large = [](const QString& path) {
    return FileProblemText(path, FileProblem{FileProblem::kTooLarge, 0});
  };
  const Case cases[] = {
      {"fifo.m3u", testing::StandIn::kFifo, not_regular},
      {"zero.m3u", testing::StandIn::kZeroDevice, not_regular},
      {"huge.m3u", testing::StandIn::kOversize, too_large},
      {"fifo.mp3", testing::StandIn::kFifo, Unsupported},
      {"zero.mp3", testing::StandIn::kZeroDevice, Unsupported},
      {"fifo.wav", testing::StandIn::kFifo, Unsupported},
      {"zero.wav", testing::StandIn::kZeroDevice, Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.Clear();
    testing::StandInFile file(Host(c.name), c.stand_in, {}, platform::kMaxPlaylistFileBytes);
    EXPECT_FALSE(form.AddAudioFile(Q(Host(c.name))));
    Pump();
    EXPECT_FALSE(file.Blocked());
    EXPECT_EQ(MessageTexts(), QStringList{c.text(Q(Host(c.name)))});
  }
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 0);
  EXPECT_TRUE(TempFiles().isEmpty());
}

// An extended playlist as players write it: every line is an entry, untrimmed
// and with no comment syntax. Its "#" lines and blank lines are each told as
// no audio file, and the window goes on with the next line; the real entries
// are added, taken from the playlist's own folder (whatever the current
// folder), with a byte order mark, a line in CP932 among UTF-8 ones and each
// line end.
TEST_F(TrackListTest, ExtendedPlaylistAddsItsEntriesAndTellsItsOtherLines) {
  MainForm& form = OpenWithTemp();
  Wave(Host("music/a.wav"));
  Wave(Host("music/sub/b.wav"));
  Wave(Host("other/c.wav"));
  Wave(Host("music/曲.wav"));
  const auto absolute = Wave(Host("elsewhere/d.wav"));
  const std::string cp932_name = "\x8B\xC8.wav";  // 曲.wav in CP932
  ASSERT_EQ(QString::fromStdString(platform::Cp932ToUtf8(cp932_name)), QStringLiteral("曲.wav"));
  testing::WriteFileBytes(Host("music/list.m3u"),
                          "\xEF\xBB\xBF#EXTM3U\r\n"
                          "#EXTINF:123,Artist - A\r\na.wav\r\n"
                          "\r\n   \r\n"
                          "#EXTINF:-1,B\nsub/b.wav\n"
                          "# a comment\r../other/c.wav\r" +
                              cp932_name + "\r\n" + absolute.string() + "\r\n#EXTINF:5,last");
  // The current folder is moved to "other" so that relative entries can only resolve against the
  // playlist's own folder. It is restored right after the call, before any assertion can return
  // early.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(Host("other"))));
  const bool added = form.AddAudioFile(Q(Host("music/list.m3u")));
  QDir::setCurrent(previous);
  EXPECT_FALSE(added);
  const QString folder = Q(Host("music")) + u'/';
  // The empty line is reported with an empty path, while the line of three spaces is joined to the
  // folder like the other lines.
  EXPECT_EQ(MessageTexts(), QStringList({Unsupported(folder + "#EXTM3U"), Unsupported(folder + "#EXTINF:123,Artist - A"),
                                         Unsupported(QString()), Unsupported(folder + "   "),
                                         Unsupported(folder + "#EXTINF:-1,B"), Unsupported(folder + "# a comment"),
                                         Unsupported(folder + "#EXTINF:5,last")}));
  for (const auto& message : ui_.messages()) EXPECT_EQ(message.style, 48);
  Pump();
  // After seven messages the window is still shown and goes on to add the five real entries.
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Sources(), QStringList({"a.wav", "b.wav", "c.wav", "曲.wav", "d.wav"}));
  EXPECT_EQ(form.mobjSourceFiles().Count(), 5);
  EXPECT_TRUE(TempFiles().isEmpty());
  const auto track = form.mobjImageFile().GetTrackInformation(2);
  ASSERT_NE(track, nullptr);
  // Canonical paths are compared because the stored name is built from "music/" and "sub/b.wav",
  // which may be spelled differently from the test's path to the same file.
  EXPECT_EQ(QFileInfo(track->WaveFileName).canonicalFilePath(), QFileInfo(Q(Host("music/sub/b.wav"))).canonicalFilePath());
  // The window goes on taking files; a missing entry is told by the name it
  // was looked for under.
  ui_.Clear();
  testing::WriteFileBytes(Host("music/gone.m3u"), "missing.wav\r\n");
  EXPECT_FALSE(form.AddAudioFile(Q(Host("music/gone.m3u"))));
  EXPECT_EQ(MessageTexts(), QStringList{Unsupported(folder + "missing.wav")});
  EXPECT_TRUE(form.AddAudioFile(Q(absolute)));
  // Five from the playlist plus the absolute file added once more.
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 6);
}

// Audio files whose names are not UTF-8 are added by their bytes through a
// playlist, a drop and the file dialog (which hand them over as text with
// U+FFFD where a byte was): the engine opens them, and their sizes are taken.
TEST_F(TrackListTest, NamesThatAreNotUtf8AreAddedByTheirBytes) {
  MainForm& form = OpenWithTemp();
  const std::string odd = "odd\xFF\xFEname.wav";
  const std::string cp932 = "\x93\xFA\x96\x7B.wav";  // 日本.wav in CP932, stored so
  Wave(Host("bytes/" + odd));
  Wave(Host("bytes/" + cp932));
  testing::WriteFileBytes(Host("bytes/list.m3u"), odd + "\r\n" + Host("bytes/" + cp932).string() + "\r\n");
  EXPECT_TRUE(form.AddAudioFile(Q(Host("bytes/list.m3u")))) << MessageTexts().join('\n').toStdString();
  // Decoding the raw bytes as a file name gives text with U+FFFD, as the file dialog would hand it
  // over. The form must still find the file on disk.
  const QString lossy = QFile::decodeName(QByteArray::fromStdString(Host("bytes/" + odd).string()));
  ASSERT_TRUE(lossy.contains(QChar(QChar::ReplacementCharacter)));
  EXPECT_TRUE(form.AddAudioFile(lossy)) << MessageTexts().join('\n').toStdString();
  QMimeData data;
  // As a file manager sends it: the name's bytes percent-encoded.
  data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(Host("bytes/" + cp932).string()).toPercentEncoding("/"))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.lsvTracks()->viewport(), &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.lsvTracks()->viewport(), &drop);
  EXPECT_TRUE(ui_.messages().isEmpty()) << MessageTexts().join('\n').toStdString();
  Tazol& image = form.mobjImageFile();
  // Two tracks from the playlist, one from the lossy text and one from the drop.
  ASSERT_EQ(image.GetTrackCount(), 4);
  for (int track_no = 1; track_no <= 4; ++track_no) {
    const auto track = image.GetTrackInformation(track_no);
    ASSERT_NE(track, nullptr);
    const auto added = image.AddedWaveIdentity(track_no);
    ASSERT_TRUE(added.has_value()) << track_no;
    // 44 bytes of WAV header plus 150 frames of 2352 bytes: the size was read from the file that
    // the odd name points to.
    EXPECT_EQ(added->size, 44 + 150 * 2352) << track_no;
    EXPECT_EQ(added->layout.data_offset, 44u) << track_no;
  }
  // A project keeps them: saved and loaded back, the four tracks are there.
  const QString project = Q(Host("bytes.wpj"));
  ASSERT_TRUE(form.SaveProject(project));
  ASSERT_TRUE(form.FileProjectLoad(project));
  EXPECT_TRUE(ui_.messages().isEmpty()) << MessageTexts().join('\n').toStdString();
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 4);
}

// Playlists nest sixteen deep; one level more fails like a playlist that
// cannot be opened.
TEST_F(TrackListTest, PlaylistsNestSixteenDeep) {
  MainForm& form = OpenWithTemp();
  const auto wave = Wave(Host("deep/w.wav"));
  auto chain = [&](int depth) {
    std::filesystem::path next = wave;
    for (int level = depth; level >= 1; --level) {
      // Files are named by depth and level so the 16-deep and 17-deep chains share no file. Level
      // depth names the WAV, and level 1 is returned as the outermost list.
      const auto list = Host("deep/" + std::to_string(depth) + "-" + std::to_string(level) + ".m3u");
      testing::WriteFileBytes(list, next.string() + "\r\n");
      next = list;
    }
    return next;
  };
  EXPECT_TRUE(form.AddAudioFile(Q(chain(16))));
  // The 17th level fails silently: no message, and the count stays at the one track from the
  // 16-deep chain.
  EXPECT_FALSE(form.AddAudioFile(Q(chain(17))));
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 1);
  EXPECT_TRUE(ui_.messages().isEmpty());
}

TEST_F(TrackListTest, DroppedFilesAreAddedInOrder) {
  MainForm& form = OpenWithTemp();
  const auto a = Wave(Host("a.wav"));
  const auto b = Wave(Host("b.wav"));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(b)), QUrl::fromLocalFile(Q(a))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.lsvTracks()->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.lsvTracks()->viewport(), &drop);
  Pump();
  // The URLs were given as b then a, and the rows keep that order rather than sorting by name.
  EXPECT_EQ(Sources(), QStringList({"b.wav", "a.wav"}));
}

TEST_F(TrackListTest, MovesCarryTextsAndStopAtTheEndsAndTheDataTrack) {
  MainForm& form = OpenWithTemp();
  AddTitledTracks(5);
  Select({3, 4});
  form.mnuTrackUp_Click();
  Pump();
  // Rows 3 and 4 move up together and stay selected as rows 2 and 3; T2 drops below them.
  EXPECT_EQ(SelectedRows(), QList<int>({2, 3}));
  EXPECT_EQ(Titles(), QStringList({"T1", "T3", "T4", "T2", "T5"}));
  EXPECT_EQ(Sources(), QStringList({"w1.wav", "w3.wav", "w4.wav", "w2.wav", "w5.wav"}));
  form.mnuTrackDown_Click();
  Pump();
  EXPECT_EQ(SelectedRows(), QList<int>({3, 4}));
  EXPECT_EQ(Titles(), QStringList({"T1", "T2", "T3", "T4", "T5"}));

  const QStringList before = Titles();
  // Row 1 cannot move up, and the whole move is refused, so row 3 stays put too. Likewise row 5
  // blocks the move down of rows 2 and 5.
  Select({1, 3});
  form.mnuTrackUp_Click();
  Select({2, 5});
  form.mnuTrackDown_Click();
  Pump();
  EXPECT_EQ(Titles(), before);

  ClearTrackList(form);
  AddDataArea();
  AddTitledTracks(2);
  // The audio track in row 2 cannot move above the data track, and the data track in row 1 cannot
  // move down.
  Select({2});
  form.mnuTrackUp_Click();
  Pump();
  EXPECT_EQ(Titles(), QStringList({"", "T1", "T2"}));
  EXPECT_EQ(SelectedRows(), QList<int>({2}));
  Select({1});
  form.mnuTrackDown_Click();
  Pump();
  EXPECT_EQ(Titles(), QStringList({"", "T1", "T2"}));
}

TEST_F(TrackListTest, RemovingTheDataRowEmptiesTheDataAreaOnly) {
  MainForm& form = OpenWithTemp();
  AddDataArea();
  AddTitledTracks(2);
  // The label is set first so the test can show that removing the data row resets it to a default
  // starting "VOL_".
  form.txtLabel()->setText(QStringLiteral("MINE"));
  Select({1});
  ui_.QueueAnswer(kIdYes);
  form.mnuTrackRemove_Click();
  Pump();
  EXPECT_EQ(ui_.messages()[0].text, QStringLiteral("選択されているトラックを削除します。よろしいですか。"));
  EXPECT_EQ(ui_.messages()[0].style, 36);
  EXPECT_TRUE(form.txtLabel()->text().startsWith(QStringLiteral("VOL_")));
  EXPECT_EQ(Titles(), QStringList({"T1", "T2"}));
  EXPECT_EQ(form.lsvTracks()->topLevelItem(0)->data(0, kTrackIconRole).toString(), QStringLiteral("Audio"));
  // Answered No: nothing goes.
  Select({1});
  form.mnuTrackRemove_Click();
  Pump();
  EXPECT_EQ(Titles(), QStringList({"T1", "T2"}));
}

TEST_F(TrackListTest, ClearEmptiesTracksAndDataArea) {
  MainForm& form = OpenWithTemp();
  AddDataArea();
  AddTitledTracks(2);
  ui_.QueueAnswer(kIdYes);
  form.MenuItem(QStringLiteral("mnuTrackClear"))->trigger();
  Pump();
  EXPECT_EQ(ui_.LastText(), QStringLiteral("配置されたトラックを全て削除します。よろしいですか。"));
  EXPECT_EQ(form.mobjImageFile().GetTrackCount(), 0);
  EXPECT_EQ(form.lsvTracks()->topLevelItemCount(), 0);
  EXPECT_EQ(form.mobjSourceFiles().Count(), 0);
}

TEST_F(TrackListTest, RowsGaugeAndAlbumName) {
  // A medium of 100 sectors: the data area and a 375-frame WAV go past it on purpose.
  MainForm& form = OpenWithTemp("Tiny\t100");
  AddDataArea();
  ASSERT_TRUE(form.AddAudioFile(Q(Wave(Host("a.wav"), 375))));
  Pump();
  QTreeWidgetItem* data = form.lsvTracks()->topLevelItem(0);
  QTreeWidgetItem* audio = form.lsvTracks()->topLevelItem(1);
  EXPECT_EQ(data->text(0), QStringLiteral("Track 1"));
  EXPECT_EQ(data->data(0, kTrackIconRole).toString(), QStringLiteral("Data"));
  EXPECT_EQ(data->text(3), QString());
  EXPECT_EQ(audio->text(0), QStringLiteral("Track 2"));
  EXPECT_EQ(audio->data(0, kTrackIconRole).toString(), QStringLiteral("Audio"));
  // At 75 frames a second the 375-frame WAV is 00:05:00. 00:02:00 is the 150-frame gap, the same
  // 150 that the used-space sum below counts, and the gap after the track is zero.
  EXPECT_EQ(audio->text(4), QStringLiteral("00:02:00"));
  EXPECT_EQ(audio->text(5), QStringLiteral("00:05:00"));
  EXPECT_EQ(audio->text(6), QStringLiteral("00:00:00"));
  // A new track is not copy-permitted: no "DCP".
  EXPECT_EQ(audio->text(7), QString());
  Tazol& image = form.mobjImageFile();
  struct {
    int flag;
    const char* text;
  } const attributes[] = {{1, "PRE"}, {2, "DCP "}, {3, "DCP PRE"}, {0, ""}};
  for (const auto& a : attributes) {
    // Each reset keeps the same file and gaps and changes only the flag, so the row's column 7 is
    // the only thing under test.
    ASSERT_TRUE(image.ResetTrack(2, Q(Host("a.wav")), 150, 0, a.flag));
    Pump();
    EXPECT_EQ(audio->text(7), QString::fromUtf8(a.text)) << a.flag;
  }
  // Over capacity: full red ring and a negative free space.
  const auto data_track = image.GetTrackInformation(1);
  // Sectors used are the data track's pregap, data and postgap, plus 150 and the 375 WAV frames.
  const int64_t used = data_track->PregapLBA + data_track->DataLBA + data_track->PostgapLBA + 150 + 375;
  EXPECT_EQ(form.cgVariable()->Value(), 100);
  EXPECT_EQ(form.cgVariable()->GraphTrueColor(), 0xFFu);
  // Free space is the sector count times 2 KiB, so the label shows (used - 100) * 2 with a minus
  // sign.
  EXPECT_EQ(form.lblVariable()->text(), QStringLiteral("空き:-") + FormatGrouped((used - 100) * 2) + "KiB");
  // Within capacity the ring takes its own colour again.
  ClearTrackList(form);
  EXPECT_EQ(form.cgVariable()->Value(), 0);
  EXPECT_EQ(form.cgVariable()->GraphTrueColor(), 0xC0C000u);
  // The empty list frees all 100 sectors: 100 * 2 = 200 KiB.
  EXPECT_EQ(form.lblVariable()->text(), QStringLiteral("空き:200KiB"));

  EXPECT_EQ(form.lblAlbumName()->text(), QStringLiteral("No Album Name"));
  EXPECT_EQ(form.lblAlbumName()->palette().color(QPalette::WindowText),
            ResolveColor(kSysGrayText, form.lblAlbumName()->palette()));
  image.SetTrackText(0, 0, 0, QStringLiteral("English Album"));
  form.RefreshTrackView();
  EXPECT_EQ(form.lblAlbumName()->text(), QStringLiteral("English Album"));
  // With an English and a Japanese album title both set, the label shows the Japanese one.
  image.SetTrackText(0, 1, 0, QStringLiteral("日本のアルバム"));
  form.RefreshTrackView();
  EXPECT_EQ(form.lblAlbumName()->text(), QStringLiteral("日本のアルバム"));
  const QRect label = form.lblAlbumName()->geometry();
  // The label is centred in its frame to within one pixel.
  EXPECT_LE(std::abs(label.center().x() - form.fraAlbumName()->width() / 2), 1);
}

TEST_F(TrackListTest, RowsOfOneKindShareOneIconAcrossRefreshes) {
  MainForm& form = OpenWithTemp("Tiny\t100");
  AddDataArea();
  ASSERT_TRUE(form.AddAudioFile(Q(Wave(Host("a.wav"), 75))));
  ASSERT_TRUE(form.AddAudioFile(Q(Wave(Host("b.wav"), 75))));
  Pump();
  ASSERT_EQ(form.lsvTracks()->topLevelItemCount(), 3);
  // A QIcon's cache key is the same for copies of one icon, so equal keys show that the rows share
  // a single icon.
  auto key = [&](int row) { return form.lsvTracks()->topLevelItem(row)->icon(0).cacheKey(); };
  const qint64 audio = key(1);
  EXPECT_EQ(key(2), audio);
  EXPECT_NE(key(0), audio);
  // The data track shows the disc icon of the tree's root.
  EXPECT_EQ(key(0), form.DirectoryNode(QStringLiteral("/"))->icon(0).cacheKey());
  form.RefreshTrackView();
  EXPECT_EQ(key(1), audio);
  EXPECT_EQ(key(2), audio);
}

TEST_F(TrackListTest, FreeSpaceOfALargeMediumIsGroupedIn64Bits) {
  // 2,000,000,000 sectors * 2 KiB = 4,000,000,000 KiB, which is past the range of 32-bit integers.
  MainForm& form = OpenWithTemp("BD\t2000000000");
  form.RefreshTrackView();
  EXPECT_EQ(form.lblVariable()->text(), QStringLiteral("空き:4,000,000,000KiB"));
}

TEST_F(TrackListTest, ThreeRowsAnsweredNoGetGapsAndFlagsButKeepTheirTexts) {
  MainForm& form = OpenWithTemp();
  AddTitledTracks(4);
  Select({3, 2, 4});
  testing::WhenModalShown([](QWidget* w) {
    auto* dialog = qobject_cast<PropertyTrack*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->txtTitle(0)->text(), QStringLiteral("T3"));
    dialog->nudPregapSecond()->setValue(1);
    dialog->nudPregapFrame()->setValue(5);
    dialog->nudPostgapSecond()->setValue(3);
    dialog->chkPreemphasis()->setChecked(true);
    EXPECT_TRUE(dialog->chkCopypemitterd()->isChecked());  // a new track: copying not permitted
    dialog->chkCopypemitterd()->setChecked(false);
    dialog->chkCDText()->click();
    dialog->chkLanguage(0)->setChecked(true);
    dialog->txtTitle(0)->setText(QStringLiteral("Same"));
    dialog->cmdOK()->click();
  });
  // The No answers the question of whether the typed CD-TEXT should apply to every selected track.
  // Gaps and flags still go to all three rows.
  ui_.QueueAnswer(kIdNo);
  form.MenuItem(QStringLiteral("mnuTrackProperty"))->trigger();
  Pump();
  ASSERT_EQ(MessageTexts(), QStringList({"入力されたCD-TEXTを選択した全てのトラックに適用しますか。"}));
  EXPECT_EQ(ui_.messages()[0].style, 36);
  for (int i = 2; i <= 4; ++i) {
    const auto track = form.mobjImageFile().GetTrackInformation(i);
    // Pregap 1 second 5 frames = 75 + 5 = 80 frames, and postgap 3 seconds = 225. Preemphasis with
    // copying permitted gives flag 3, the same 1 + 2 as the attribute table.
    EXPECT_EQ(track->PregapLBA, 80) << i;
    EXPECT_EQ(track->PostgapLBA, 225) << i;
    EXPECT_EQ(track->TrackControlFlag, 3) << i;
  }
  EXPECT_EQ(Titles(), QStringList({"T1", "T2", "T3", "T4"}));
  // Track 1 was not selected, so it keeps flag 0.
  EXPECT_EQ(form.mobjImageFile().GetTrackInformation(1)->TrackControlFlag, 0);

  // One row: the texts go without a question.
  ui_.Clear();
  Select({4});
  testing::WhenModalShown([](QWidget* w) {
    auto* dialog = qobject_cast<PropertyTrack*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->chkCDText()->setChecked(true);
    dialog->txtTitle(0)->setText(QStringLiteral("Third"));
    dialog->cmdOK()->click();
  });
  form.mnuTrackProperty_Click();
  Pump();
  EXPECT_TRUE(ui_.messages().isEmpty());
  EXPECT_EQ(Titles(), QStringList({"T1", "T2", "T3", "Third"}));
  EXPECT_TRUE(form.mobjImageFile().EnabledTrackText());
}

// The engine refuses to reset the data track; that row gets its own message
// and the audio rows are still done.
TEST_F(TrackListTest, ASelectionWithTheDataTrackReportsThatTrackOnly) {
  MainForm& form = OpenWithTemp();
  AddDataArea();
  AddTitledTracks(1);
  // Row 2 is listed first, so the dialog opens on the audio track, and row 1, the data track, is
  // part of the same selection.
  Select({2, 1});
  testing::WhenModalShown([](QWidget* w) {
    auto* dialog = qobject_cast<PropertyTrack*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->nudPostgapSecond()->setValue(1);
    dialog->cmdOK()->click();
  });
  form.mnuTrackProperty_Click();
  Pump();
  ASSERT_EQ(ui_.messages().size(), 1);
  EXPECT_EQ(ui_.LastText(), QStringLiteral("トラック1の設定を変更できませんでした。"));
  EXPECT_EQ(ui_.messages()[0].style, 16);
  // A postgap of one second, 75 frames, reached the audio track despite the failure on track 1.
  EXPECT_EQ(form.mobjImageFile().GetTrackInformation(2)->PostgapLBA, 75);
  EXPECT_TRUE(form.mobjImageFile().GetTrackInformation(1)->WaveFileName.isEmpty());
}

TEST_F(TrackListTest, AlbumDialogStoresTheAlbumTexts) {
  MainForm& form = OpenWithTemp();
  testing::WhenModalShown([](QWidget* w) {
    auto* dialog = qobject_cast<PropertyTrack*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("アルバムの設定"));
    dialog->chkCDText()->click();
    dialog->chkLanguage(1)->click();
    dialog->chkTitle(1)->click();
    dialog->txtTitle(1)->setText(QStringLiteral("題名"));
    dialog->cmdOK()->click();
  });
  // The album button opens the same PropertyTrack dialog class as the track dialog, under the
  // album title. Its texts go to track 0.
  form.TrackToolbarButton(QStringLiteral("PropertyDisc"))->trigger();
  EXPECT_EQ(form.mobjImageFile().GetTrackText(0, 1, 0), QStringLiteral("題名"));
  EXPECT_TRUE(form.mobjImageFile().EnabledTrackText());
  EXPECT_EQ(form.lblAlbumName()->text(), QStringLiteral("題名"));
}

TEST_F(TrackListTest, KeysAndContextMenu) {
  MainForm& form = OpenWithTemp();
  AddTitledTracks(1);
  Select({1});
  // With no answer queued, the removal question is only recorded here.
  QTest::keyClick(form.lsvTracks(), Qt::Key_Delete);
  EXPECT_EQ(ui_.LastText(), QStringLiteral("選択されているトラックを削除します。よろしいですか。"));
  QTest::keyClick(form.lsvTracks(), Qt::Key_Insert);
  ASSERT_EQ(ui_.dialogs().size(), 1);
  EXPECT_EQ(ui_.dialogs()[0].filter, QStringLiteral("音楽ファイル(*.wav,*.mp3,*.m3u)|*.wav;*.mp3;*.m3u"));
  EXPECT_EQ(ui_.dialogs()[0].flags, 0x81A00);
  ui_.QueueMenuChoice(0);
  // The signal is emitted directly, as a right click would emit it. The recorder logs the menu and
  // picks its first entry.
  emit form.lsvTracks()->customContextMenuRequested(QPoint(3, 3));
  ASSERT_EQ(ui_.menus().size(), 1);
  QStringList texts;
  for (const auto& entry : ui_.menus()[0].entries) texts << entry.text;
  EXPECT_EQ(texts, QStringList({"追加(&A)...", "削除(&D)", "-", "上へ(&U)", "下へ(&N)", "-", "アルバムの設定(&L)...",
                                "設定(&P)...", "クリア(&C)"}));
}

TEST_F(TrackListTest, DecoderFeedbackFillsBarAndStatus) {
  MainForm& form = OpenWithTemp();
  emit form.mobjACMDecoder().StatusChange(0, QStringLiteral("展開中 - /x/a.mp3"));
  emit form.mobjACMDecoder().Progress(3, 10);
  EXPECT_EQ(form.StatusPanel()->text(), QStringLiteral("展開中 - /x/a.mp3"));
  EXPECT_EQ(form.prgProgress()->maximum(), 10);
  EXPECT_EQ(form.prgProgress()->value(), 3);
  // A type 2 status with no text clears both the status panel and the bar.
  emit form.mobjACMDecoder().StatusChange(2, QString());
  EXPECT_EQ(form.StatusPanel()->text(), QString());
  EXPECT_EQ(form.prgProgress()->value(), 0);

  // A long decode tells every frame; the bar moves in its thousandths and
  // shows the last frame. A count that changes, and the next file's first
  // frame, show at once.
  QSignalSpy values(form.prgProgress(), &QProgressBar::valueChanged);
  emit form.mobjACMDecoder().StatusChange(0, QStringLiteral("展開中 - /x/b.mp3"));
  // The maximum is 100000 for the first half and 200000 after that, so the count changes once
  // midway.
  for (qint64 n = 1; n <= 200000; ++n) emit form.mobjACMDecoder().Progress(n, n <= 100000 ? 100000 : 200000);
  EXPECT_EQ(form.prgProgress()->maximum(), 200000);
  EXPECT_EQ(form.prgProgress()->value(), 200000);
  // The bound of 2002 lets through about a thousand steps for each of the two maxima and their
  // first values, far fewer than the 200000 frames sent.
  EXPECT_LE(values.size(), 2002);
  // Every change must be an increase: even at the count change, 100001 out of 200000 is above the
  // 100000 shown before.
  for (int i = 1; i < values.size(); ++i) EXPECT_GT(values[i][0].toInt(), values[i - 1][0].toInt());
  emit form.mobjACMDecoder().StatusChange(0, QStringLiteral("展開中 - /x/c.mp3"));
  // The next file's first frame shows at once, with its own maximum of 7.
  emit form.mobjACMDecoder().Progress(1, 7);
  EXPECT_EQ(form.prgProgress()->maximum(), 7);
  EXPECT_EQ(form.prgProgress()->value(), 1);
}

}  // namespace
}  // namespace sorvel
