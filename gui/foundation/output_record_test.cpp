#include "gui/foundation/output_record.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

// What a record holds reads back as it was written: names of any bytes
// (spaces, line ends, "%", "-", not UTF-8, a doubled slash), in the record's
// folder and elsewhere, and a plan's kept names and missing temporaries.
TEST(OutputRecordTest, WrittenRecordsReadBack) {
  const QByteArray folder = "/media/stick/discs";
  const std::vector<QByteArray> temporaries = {folder + "/.x.img.sorvel~new~h~1~AbCd1234",
                                               folder + "/.a b\nc%d.cue.sorvel~new~h~1~AbCd1234",
                                               "/elsewhere/.x.cue.sorvel~new~h~1~AbCd1234", folder + "/-",
                                               folder + "/\xff\xfe name", folder + "//.x.sorvel~new~h~1~AbCd1234"};
  const std::vector<OutputStep> plan = {
      {folder + "/x.img", temporaries[0], folder + "/.x.img.sorvel~old~h~1~AbCd1234"},
      {folder + "/x.sub", {}, folder + "/.x.sub.sorvel~old~h~1~AbCd1234"},
      {"/elsewhere/x.cue", temporaries[2], {}},
      {folder + "/-", temporaries[3], {}}};
  for (bool back : {false, true}) {
    QByteArray bytes = kOutputRecordHeader;
    for (const QByteArray& temporary : temporaries) bytes += TemporaryLine(folder, temporary);
    bytes += PlanLines(folder, plan);
    if (back) bytes += "back\n";
    OutputRecord record;
    ASSERT_TRUE(ReadOutputRecord(folder, bytes, &record));
    EXPECT_EQ(record.temporaries, temporaries);
    EXPECT_EQ(record.plan, plan);
    EXPECT_EQ(record.back, back);
    // The same disk mounted elsewhere: its names follow the record's folder.
    ASSERT_TRUE(ReadOutputRecord("/mnt", bytes, &record));
    EXPECT_EQ(record.temporaries[0], "/mnt/.x.img.sorvel~new~h~1~AbCd1234");
    EXPECT_EQ(record.temporaries[2], temporaries[2]);
  }
}

// A record cut off where a kill stopped it tells only its whole lines: a
// plan without its "commit" line is none, a cut line is not read; and a
// file without the header is no record at all.
TEST(OutputRecordTest, CutAndForeignRecordsTellOnlyWhatWasWritten) {
  const QByteArray folder = "/d";
  const QByteArray whole = kOutputRecordHeader + TemporaryLine(folder, "/d/.t1") + TemporaryLine(folder, "/d/.t2") +
                           PlanLines(folder, {{"/d/x", "/d/.t1", "/d/.k"}, {"/d/y", "/d/.t2", {}}}) + "back\n";
  struct Case {
    qsizetype cut;  // bytes of `whole` kept
    size_t temporaries;
    size_t steps;
    bool back;
  };
  const qsizetype at_commit = whole.indexOf("commit\n");
  for (const Case& c : {Case{kOutputRecordHeader.size(), 0, 0, false}, Case{kOutputRecordHeader.size() + 6, 0, 0, false},
                        Case{whole.indexOf("new .t2"), 1, 0, false}, Case{at_commit, 2, 0, false},
                        Case{at_commit + 6, 2, 0, false}, Case{at_commit + 7, 2, 2, false},
                        Case{whole.size() - 1, 2, 2, false}, Case{whole.size(), 2, 2, true}}) {
    OutputRecord record;
    ASSERT_TRUE(ReadOutputRecord(folder, whole.left(c.cut), &record)) << c.cut;
    EXPECT_EQ(record.temporaries.size(), c.temporaries) << c.cut;
    EXPECT_EQ(record.plan.size(), c.steps) << c.cut;
    EXPECT_EQ(record.back, c.back) << c.cut;
  }
  OutputRecord record;
  for (const QByteArray& foreign : {QByteArray(), QByteArray("not a record\nnew /d/x\n"), whole.mid(1)}) {
    EXPECT_FALSE(ReadOutputRecord(folder, foreign, &record));
    EXPECT_TRUE(record.temporaries.empty() && record.plan.empty());
  }
}

}  // namespace
}  // namespace sorvel
