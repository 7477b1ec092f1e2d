#include "gui/foundation/output_record.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

FileIdentity Identity(uint64_t device, uint64_t inode, int64_t size, int64_t seconds, int64_t nanoseconds) {
  FileIdentity identity;
  identity.device = device;
  identity.inode = inode;
  identity.size = size;
  identity.modified = platform::FileTime{seconds, nanoseconds};
  return identity;
}

// What a plan holds reads back as it was written: names of any bytes
// (spaces, line ends, "%", "-", not UTF-8), identities of any value (dates
// before the epoch, the largest numbers), none for either file, paths of
// other staging folders, and the commit's marks.
TEST(OutputRecordTest, WrittenPlansReadBack) {
  const std::vector<OutputStep> steps = {
      {0, "x.img", Identity(2049, 131074, 734003200, 1797151674, 123456789), Identity(2049, 131080, 734003200, 1797151700, 0)},
      {1, "a b\nc%d.cue", std::nullopt, Identity(64769, UINT64_MAX, 0, -11676096000, 999999999)},
      {5, "-", Identity(UINT64_MAX, 1, INT64_MAX, INT64_MIN, 0), std::nullopt},
      {12, "\xff\xfe name", std::nullopt, std::nullopt},
  };
  for (int marks = 0; marks < 16; ++marks) {
    QByteArray bytes = kOutputRecordHeader + OfLine("/media/stick/.sorvel~AbCd1234") + PartLine("/b c/.sorvel~EfGh5678") +
                       StepLines(steps);
    if (marks & 1) bytes += "commit\n";
    if (marks & 2) bytes += "back\n";
    if (marks & 4) bytes += "done\n";
    if (marks & 8) bytes += "left\n";
    OutputRecord record;
    ASSERT_TRUE(ReadOutputRecord(bytes, &record));
    EXPECT_EQ(record.of, "/media/stick/.sorvel~AbCd1234");
    EXPECT_EQ(record.parts, std::vector<QByteArray>{"/b c/.sorvel~EfGh5678"});
    EXPECT_EQ(record.steps, steps);
    EXPECT_EQ(record.commit, (marks & 1) != 0);
    EXPECT_EQ(record.back, (marks & 2) != 0);
    EXPECT_EQ(record.done, (marks & 4) != 0);
    EXPECT_EQ(record.left, (marks & 8) != 0);
  }
}

// A plan cut off where a kill stopped it tells only its whole lines; a file
// without the header is no plan; and a step that names anything but a plain
// name of the folder, or whose fields do not read, is no step: a plan is
// read from a disk anyone may have written.
TEST(OutputRecordTest, CutForeignAndHostileLinesTellOnlyWhatWasWritten) {
  const QByteArray whole = kOutputRecordHeader + StepLines({{0, "x", std::nullopt, Identity(1, 2, 3, 4, 5)},
                                                             {1, "y", Identity(1, 3, 3, 4, 5), std::nullopt}}) +
                           "commit\nback\n";
  struct Case {
    qsizetype cut;  // bytes of `whole` kept
    size_t steps;
    bool commit;
    bool back;
  };
  const qsizetype at_commit = whole.indexOf("commit\n");
  for (const Case& c : {Case{kOutputRecordHeader.size(), 0, false, false}, Case{whole.indexOf("step 1"), 1, false, false},
                        Case{at_commit - 1, 1, false, false}, Case{at_commit, 2, false, false},
                        Case{at_commit + 6, 2, false, false}, Case{at_commit + 7, 2, true, false},
                        Case{whole.size() - 1, 2, true, false}, Case{whole.size(), 2, true, true}}) {
    OutputRecord record;
    ASSERT_TRUE(ReadOutputRecord(whole.left(c.cut), &record)) << c.cut;
    EXPECT_EQ(record.steps.size(), c.steps) << c.cut;
    EXPECT_EQ(record.commit, c.commit) << c.cut;
    EXPECT_EQ(record.back, c.back) << c.cut;
  }
  OutputRecord record;
  for (const QByteArray& foreign : {QByteArray(), QByteArray("not a plan\nstep 0 x - -\n"), whole.mid(1),
                                    QByteArray("sorvel output set 1\nstep /d/x /d/.t1 /d/.k\ncommit\n")}) {
    EXPECT_FALSE(ReadOutputRecord(foreign, &record));
    EXPECT_TRUE(record.steps.empty() && !record.commit);
  }
  for (const char* line : {"step 0 .. - -", "step 0 . - -", "step 0 ../b/victim.txt - -", "step 0 %2E%2E%2Fx - -",
                           "step 0 /etc/passwd - -", "step 0 a%2Fb - -", "step 0 %00 - -", "step 0  - -",
                           "step -1 x - -", "step x x - -", "step 0 x 1:2:3:4 -", "step 0 x 1:2:-3:4:5 -",
                           "step 0 x - 1:2:3:4:1000000000", "step 0 x - 1:2:3:4:5:6", "step 0 x - a:2:3:4:5",
                           "step 0 x -", "step 0 x - - -", "of relative/path", "part relative/path"}) {
    ASSERT_TRUE(ReadOutputRecord(kOutputRecordHeader + line + "\ncommit\n", &record)) << line;
    EXPECT_TRUE(record.steps.empty() && record.of.isEmpty() && record.parts.empty()) << line;
    EXPECT_TRUE(record.commit) << line;
  }
}

// A record of the previous format reads as it was written, its names in its
// folder where they lie there; the same disk mounted elsewhere follows.
TEST(OutputRecordTest, PreviousRecordsRead) {
  const QByteArray bytes = "sorvel output set 1\nnew .x.img.sorvel~new~h~1~AbCd1234\nnew /elsewhere/.t\n"
                           "step x.img .x.img.sorvel~new~h~1~AbCd1234 .x.img.sorvel~old~h~1~AbCd1234\n"
                           "step a%20b.sub - -\ncommit\nback\nstep cut";
  for (const QByteArray& folder : {QByteArray("/media/stick/discs"), QByteArray("/mnt")}) {
    PreviousRecord record;
    ASSERT_TRUE(ReadPreviousRecord(folder, bytes, &record));
    EXPECT_EQ(record.temporaries, (std::vector<QByteArray>{folder + "/.x.img.sorvel~new~h~1~AbCd1234", "/elsewhere/.t"}));
    ASSERT_EQ(record.plan.size(), 2u);
    EXPECT_EQ(record.plan[0].target, folder + "/x.img");
    EXPECT_EQ(record.plan[0].kept, folder + "/.x.img.sorvel~old~h~1~AbCd1234");
    EXPECT_EQ(record.plan[1].target, folder + "/a b.sub");
    EXPECT_TRUE(record.plan[1].temporary.isEmpty() && record.plan[1].kept.isEmpty());
    EXPECT_TRUE(record.commit);
  }
  PreviousRecord record;
  EXPECT_FALSE(ReadPreviousRecord("/d", kOutputRecordHeader + "step 0 x - -\n", &record));
}

}  // namespace
}  // namespace sorvel
