// Identification, medium and drive state of MmcDrive against the emulated drive.
#include <gtest/gtest.h>

#include <cstring>

#include "device_engine/mmc_drive.h"
#include "device_engine/mmc_drive_test_support.h"

namespace sorvel {
namespace {

using platform::emu::DataDirection;
using platform::emu::DriveFaults;
using platform::emu::PerformanceEntry;

// Open sends exactly one INQUIRY. The vendor, product and revision fields keep their fixed widths
// of 8, 16 and 4 characters, so "ACME" gains four blanks and "Burner 9000" gains five.
TEST(MmcDriveOpen, IdentifiesTheDriveAndNamesItsParts) {
  DriveOnEmulator d("medium=cd-r,vendor=ACME,product=Burner 9000");
  ASSERT_TRUE(d.opened) << d.emu.pass_through().last_error();
  auto inquiry = d.emu.Commands(0x12);
  ASSERT_EQ(inquiry.size(), 1u);
  // Opcode 0x12 carries an allocation length of 100 in byte 4, with data flowing in from the
  // drive.
  EXPECT_EQ(inquiry[0].cdb, Bytes({0x12, 0, 0, 0, 100, 0}));
  EXPECT_EQ(inquiry[0].direction, DataDirection::kIn);
  EXPECT_EQ(inquiry[0].length, 100u);
  EXPECT_EQ(inquiry[0].timeout_seconds, 180u);

  std::string vendor = d.drive.GetDeviceName(DNC_VENDOR);
  std::string product = d.drive.GetDeviceName(DNC_NAME);
  std::string revision = d.drive.GetDeviceName(DNC_REVISION);
  EXPECT_EQ(vendor, "ACME    ");  // kept with its blanks
  EXPECT_EQ(product, "Burner 9000     ");
  EXPECT_EQ(revision.size(), 4u);
  EXPECT_NE(revision.front(), ' ');  // no blank before a part that comes first
  // The flag values act as bits that combine the parts, and each part is joined to the one before
  // it by a single blank.
  EXPECT_EQ(d.drive.GetDeviceName(3), vendor + " " + product);
  EXPECT_EQ(d.drive.GetDeviceName(5), vendor + " " + revision);
  EXPECT_EQ(d.drive.GetDeviceName(6), product + " " + revision);
  EXPECT_EQ(d.drive.GetDeviceName(7), vendor + " " + product + " " + revision);
  // Flags 0 select no part and give an empty string.
  EXPECT_EQ(d.drive.GetDeviceName(0), "");

  // The first Close succeeds; a second one fails and leaves kSenseNoDevice as the status.
  EXPECT_TRUE(d.drive.Close());
  EXPECT_EQ(d.drive.GetDeviceName(7), "");  // parts emptied, no blank without text before it
  EXPECT_FALSE(d.drive.Close());
  EXPECT_EQ(d.drive.GetSCSIErrorStatus(), kSenseNoDevice);
}

// The emulated drive answers only as "E:", so another drive letter and a device path both fail.
TEST(MmcDriveOpen, UnknownDriveLetterFails) {
  DriveOnEmulator d("medium=cd-r", false);
  EXPECT_FALSE(d.drive.Open("\\\\.\\F:"));
  EXPECT_FALSE(d.drive.Open("/dev/sr0"));
  // When the name is refused, no command reaches the emulator, not even INQUIRY.
  EXPECT_TRUE(d.emu.Commands().empty());
}

// A disk (peripheral type 0) answers INQUIRY; everything else is refused.
class DiskDevice : public platform::ScsiDevice {
 public:
  // Answers INQUIRY with 36 bytes and refuses every other command, so the device can be identified
  // but reports no optical drive.
  platform::ScsiResult Execute(const platform::ScsiRequest& q) override {
    platform::ScsiResult r;
    r.transferred = true;
    if (q.cdb[0] == 0x12 && q.data_length >= 36) {
      auto* out = static_cast<uint8_t*>(q.data);
      std::memset(out, 0, q.data_length);
      // Peripheral type 0 is a direct-access disk. Additional length 31 makes 5 + 31 = 36 bytes,
      // and byte 8 starts the vendor, product and revision fields.
      out[0] = 0x00;
      out[4] = 31;
      std::memcpy(out + 8, "DISKCO  Plain disk      1.00", 28);
      return r;
    }
    // Status 2 is CHECK CONDITION. The fixed-format sense (0x70) carries key 5, ILLEGAL REQUEST,
    // and ASC 0x20, an invalid operation code.
    r.status = 2;
    const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
    std::memcpy(r.sense, sense, sizeof sense);
    r.sense_length = sizeof sense;
    return r;
  }
};

TEST(MmcDriveOpen, DeviceThatIsNotAnOpticalDriveIsClosedAgain) {
  SptiPassThrough disk([](char, std::string*) { return std::make_unique<DiskDevice>(); });
  MmcDrive drive;
  drive.SetPassThrough(&disk);
  EXPECT_FALSE(drive.Open("D:"));
  // After the refusal, Open closes the pass-through again and leaves every name part empty.
  EXPECT_FALSE(disk.IsOpen());
  EXPECT_EQ(drive.GetDeviceName(7), "");
  // Detaches the pass-through before the drive is destroyed, as DriveOnEmulator's destructor does.
  drive.SetPassThrough(nullptr);
}

// IsReady sends TEST UNIT READY, an all-zero six-byte CDB.
TEST(MmcDriveState, TrayLockAndReadiness) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.drive.IsReady());
  EXPECT_EQ(d.emu.LastCdb(0x00), Bytes({0, 0, 0, 0, 0, 0}));

  // PREVENT ALLOW MEDIUM REMOVAL carries 1 in byte 4 to lock and 0 to unlock.
  EXPECT_TRUE(d.drive.LockUnlock(true));
  EXPECT_EQ(d.emu.LastCdb(0x1E), Bytes({0x1E, 0, 0, 0, 1, 0}));
  // START STOP UNIT with 2 in byte 4 (eject bit set, start bit clear) asks for ejection.
  EXPECT_FALSE(d.drive.LoadTray(false));  // eject prevented
  EXPECT_EQ(d.emu.LastCdb(0x1B), Bytes({0x1B, 0, 0, 0, 2, 0}));
  // The status packs sense key, ASC and ASCQ with the key highest: 0x055302 is key 5, ASC 0x53,
  // ASCQ 0x02, the refusal to remove a locked medium.
  EXPECT_EQ(d.drive.GetSCSIErrorStatus(), 0x055302);
  EXPECT_TRUE(d.drive.LockUnlock(false));
  EXPECT_EQ(d.emu.LastCdb(0x1E), Bytes({0x1E, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(d.drive.LoadTray(false));
  EXPECT_FALSE(d.drive.IsReady());
  // With the tray out the drive reports key 2 with ASC 0x3A, no medium present.
  EXPECT_EQ(SenseKeyOf(d.drive.GetSCSIErrorStatus()), 2);
  EXPECT_EQ(SenseAscOf(d.drive.GetSCSIErrorStatus()), 0x3A);
  // ClearSense empties the stored status to 0, even though the call itself returns false here.
  EXPECT_FALSE(d.drive.ClearSense());
  EXPECT_EQ(d.drive.GetSCSIErrorStatus(), 0);
  // A value of 3 in byte 4 sets both the eject and start bits, which loads the tray.
  EXPECT_TRUE(d.drive.LoadTray(true));
  EXPECT_EQ(d.emu.LastCdb(0x1B), Bytes({0x1B, 0, 0, 0, 3, 0}));
  // The empty loop only polls IsReady, up to five times, so the emulator has time to become ready
  // after loading.
  for (int i = 0; i < 5 && !d.drive.IsReady(); ++i) {
  }
  EXPECT_TRUE(d.drive.IsReady());
  d.drive.Rewind();
  EXPECT_EQ(d.emu.LastCdb(0x01), Bytes({0x01, 0, 0, 0, 0, 0}));
}

// One emulator medium setting, with the profile and the family that MmcDrive must report for it.
// The cases below use family 1 for CD, 2 for DVD, 3 for BD, 4 for HD DVD and 0 for no medium.
struct MediaCase {
  const char* medium;
  int32_t profile;
  int32_t family;
};

class MmcDriveMedia : public ::testing::TestWithParam<MediaCase> {};

// Pressed media need content: "cd-rom" gets a CUE/BIN disc, and the other ROM media get a
// 32-sector data file.
TEST_P(MmcDriveMedia, ReportsProfileAndFamily) {
  testing::ScratchDir dir;
  std::string medium = GetParam().medium;
  std::string settings = "medium=" + medium;
  // Pressed media come with their disc.
  if (medium == "cd-rom") settings += ",image=" + MakeCdImage(dir.path(), 0).cue.string();
  if (medium.find("-rom") != std::string::npos && medium != "cd-rom") {
    settings += ",image=" + MakeDataImage(dir.path(), 32).string();
  }
  DriveOnEmulator d(settings);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.drive.GetMediaType(), GetParam().profile);
  // GET CONFIGURATION with RT 1 and an 8-byte allocation reads only the feature header, whose
  // bytes 6-7 hold the current profile.
  EXPECT_EQ(d.emu.LastCdb(0x46), Bytes({0x46, 1, 0, 0, 0, 0, 0, 0, 8, 0}));
  EXPECT_EQ(d.emu.Commands(0x46).back().length, 8u);
  EXPECT_EQ(d.drive.GetMediaFamilyType(), GetParam().family);
}

INSTANTIATE_TEST_SUITE_P(
    Media, MmcDriveMedia,
    ::testing::Values(MediaCase{"cd-rom", 0x08, 1}, MediaCase{"cd-r", 0x09, 1}, MediaCase{"cd-rw", 0x0A, 1},
                      MediaCase{"dvd-rom", 0x10, 2}, MediaCase{"dvd-r", 0x11, 2}, MediaCase{"dvd-ram", 0x12, 2},
                      MediaCase{"dvd-rw", 0x14, 2}, MediaCase{"dvd+rw", 0x1A, 2}, MediaCase{"dvd+r", 0x1B, 2},
                      MediaCase{"dvd+r-dl", 0x2B, 2}, MediaCase{"bd-rom", 0x40, 3}, MediaCase{"bd-r", 0x41, 3},
                      MediaCase{"bd-re", 0x43, 3}, MediaCase{"hddvd-rom", 0x50, 4},
                      MediaCase{"hddvd-r", 0x51, 4}, MediaCase{"none", 0x00, 0}),
    [](const auto& info) {
      // Turns '-' and '+' into '_' and appends "_plus" when a '+' was present, so "dvd-r" and
      // "dvd+r" become the distinct names "dvd_r" and "dvd_r_plus".
      std::string name = info.param.medium;
      for (char& c : name) {
        if (c == '-' || c == '+') c = '_';
      }
      return name + (std::string(info.param.medium).find('+') != std::string::npos ? "_plus" : "");
    });

// A drive that refuses GET CONFIGURATION is taken as profile 8, CD-ROM, in family 1. The status
// still shows the refusal: 0x052000 is key 5 with ASC 0x20.
TEST(MmcDriveMedia, DriveWithoutGetConfigurationCountsAsCdRom) {
  DriveOnEmulator d("medium=dvd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) { f.get_configuration_missing = true; });
  EXPECT_EQ(d.drive.GetMediaType(), 8);
  EXPECT_EQ(d.drive.GetMediaFamilyType(), 1);
  EXPECT_EQ(d.drive.GetSCSIErrorStatus(), 0x052000);
}

TEST(MmcDriveMedia, ProfileListAndCapabilities) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.drive.IsSupportMedia(0x09));
  // The profile list is read with RT 2 from feature 0, with an allocation of 0x0400, which is
  // 1,024 bytes.
  EXPECT_EQ(d.emu.LastCdb(0x46), Bytes({0x46, 2, 0, 0, 0, 0, 0, 0x04, 0x00, 0}));
  // Any profile in the drive's list counts, even one unlike the loaded CD-R; 0x77 is not in the
  // list.
  EXPECT_TRUE(d.drive.IsSupportMedia(0x41));
  EXPECT_FALSE(d.drive.IsSupportMedia(0x77));
  for (int flags = 0; flags <= 3; ++flags) {
    EXPECT_TRUE(d.drive.IsReadSupport(flags)) << flags;
    EXPECT_TRUE(d.drive.IsWriteSupport(flags)) << flags;
  }
  // The capabilities come from MODE SENSE(10) of page 0x2A, with an allocation of 0x0108, which is
  // 264 bytes.
  EXPECT_EQ(d.emu.LastCdb(0x5A), Bytes({0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x08, 0}));
  // Once MODE SENSE is refused, both answers turn false, so the page is not kept from the earlier
  // calls.
  d.emu.hooks().UpdateFaults([](DriveFaults& f) { f.refused_opcodes = {0x5A}; });
  EXPECT_FALSE(d.drive.IsReadSupport(0));
  EXPECT_FALSE(d.drive.IsWriteSupport(1));
}

TEST(MmcDriveMedia, BlankDiscInformation) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.drive.IsDiscEmpty());
  EXPECT_EQ(d.emu.LastCdb(0x51), Bytes({0x51, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}));
  // A time from minute 90 up maps to its frame count less 450,150, so 90:00:00 gives -45,150 and
  // 99:59:74 gives -151.
  int32_t lead_in = d.drive.GetLeadInStart();
  EXPECT_LT(lead_in, -150);  // a lead-in time of minute 90 and above
  EXPECT_GT(lead_in, -45150);
  int32_t lead_out = d.drive.GetLastLeadOut();
  // 404,850 is one past 89:59:74 (LBA 404,849), the last time below minute 90.
  EXPECT_GT(lead_out, 300000);
  EXPECT_LT(lead_out, 404850);
}

// On a disc that is not blank, both the lead-in start and the last lead-out read 0.
TEST(MmcDriveMedia, RecordedDiscHasNoLeadInStart) {
  testing::ScratchDir dir;
  CdImage image = MakeCdImage(dir.path(), 0);
  DriveOnEmulator d("medium=cd-rom,image=" + image.cue.string());
  ASSERT_TRUE(d.opened);
  EXPECT_FALSE(d.drive.IsDiscEmpty());
  EXPECT_EQ(d.drive.GetLeadInStart(), 0);
  EXPECT_EQ(d.drive.GetLastLeadOut(), 0);
}

// SET CD SPEED puts the read speed in bytes 2-3 and the write speed in bytes 4-5, with 0xFFFF in
// the other; 1764 is 0x06E4 and 7056 is 0x1B90. CAV sets byte 1.
TEST(MmcDriveSpeed, SetCdSpeedBlocks) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.drive.SetReadSpeed(1764, false));
  EXPECT_EQ(d.emu.LastCdb(0xBB), Bytes({0xBB, 0, 0x06, 0xE4, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(d.drive.SetWriteSpeed(7056, true));
  EXPECT_EQ(d.emu.LastCdb(0xBB), Bytes({0xBB, 1, 0xFF, 0xFF, 0x1B, 0x90, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(d.drive.SetReadSpeed(-1, false));  // out of range: maximum
  EXPECT_EQ(d.emu.LastCdb(0xBB), Bytes({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

// Builds a descriptor for LBAs 0 to 359,999 with equal read and write speed and the given wrc.
PerformanceEntry Perf(uint8_t wrc, uint32_t speed) {
  PerformanceEntry e;
  e.wrc = wrc;
  e.end_lba = 359999;
  e.read_speed = speed;
  e.write_speed = speed;
  return e;
}

TEST(MmcDriveSpeed, WriteSpeedsFromGetPerformanceMergeEqualNeighbours) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) {
    f.performance = std::vector<PerformanceEntry>{Perf(1, 7056), Perf(0, 7056), Perf(0, 5645)};
  });
  WriteSpeedEntry entries[8] = {};
  ASSERT_EQ(d.drive.GetWriteSpeed(entries, 8), 2);
  EXPECT_EQ(entries[0].speed, 7056);
  EXPECT_EQ(entries[0].rotation, 1);  // CAV; the equal speed after it took the next slot only
  EXPECT_EQ(entries[1].speed, 5645);
  EXPECT_EQ(entries[1].rotation, 0);
  std::vector<uint8_t> cdb = d.emu.LastCdb(0xAC);
  ASSERT_EQ(cdb.size(), 12u);
  // Type 3 in byte 10 asks for write speed descriptors.
  EXPECT_EQ(cdb[10], 3);
  EXPECT_EQ(d.emu.Commands(0xAC).back().length, 1024u);
}

TEST(MmcDriveSpeed, GetPerformanceWithMoreDescriptorsThanTheBufferHolds) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) {
    std::vector<PerformanceEntry> many;
    for (uint32_t i = 0; i < 100; ++i) many.push_back(Perf(0, 10000 - i * 10));
    f.performance = many;
  });
  std::vector<WriteSpeedEntry> entries(200);
  int32_t n = d.drive.GetWriteSpeed(entries.data(), 200);
  std::vector<uint8_t> cdb = d.emu.LastCdb(0xAC);
  ASSERT_EQ(cdb.size(), 12u);
  // Each write speed descriptor takes 16 bytes after an 8-byte header: 8 + 63 × 16 = 1,016 bytes
  // fit, while 64 descriptors would need 1,032.
  EXPECT_EQ(cdb[8] << 8 | cdb[9], 63);  // no more than the 1,024-byte buffer holds
  EXPECT_EQ(n, 63);
  EXPECT_EQ(entries[62].speed, 10000 - 620);
  WriteSpeedEntry small[3];
  std::memset(small, 0xCC, sizeof small);
  // The 0xCC fill marks slots the call must not write. With room for 2, the first two descriptors,
  // 10000 and 9990, are copied.
  EXPECT_EQ(d.drive.GetWriteSpeed(small, 2), 2);
  EXPECT_EQ(small[1].speed, 9990);
  EXPECT_EQ(small[2].speed, 0xCCCC);  // past the room: untouched
}

// With GET PERFORMANCE refused, the speeds come from the write speed list of mode page 0x2A, in
// the page's order.
TEST(MmcDriveSpeed, WriteSpeedsFromModePageWhenGetPerformanceFails) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) {
    f.refused_opcodes = {0xAC};
    f.page_2a_write_speeds = std::vector<uint16_t>{7056, 5645, 4234, 2822, 1411};
  });
  WriteSpeedEntry entries[8];
  std::memset(entries, 0xCC, sizeof entries);
  ASSERT_EQ(d.drive.GetWriteSpeed(entries, 8), 5);
  EXPECT_EQ(entries[0].speed, 7056);
  EXPECT_EQ(entries[4].speed, 1411);
  EXPECT_EQ(entries[5].speed, 0);  // the caller's room is cleared first
  std::memset(entries, 0xCC, sizeof entries);
  EXPECT_EQ(d.drive.GetWriteSpeed(entries, 3), 3);  // the count of entries filled
  EXPECT_EQ(entries[2].speed, 4234);
  EXPECT_EQ(entries[3].speed, 0xCCCC);
}

TEST(MmcDriveSpeed, ModePageSpeedListClampedToThePage) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) {
    f.refused_opcodes = {0xAC};
    std::vector<uint16_t> speeds;
    for (uint16_t i = 0; i < 80; ++i) speeds.push_back(static_cast<uint16_t>(20000 - i));
    f.page_2a_write_speeds = speeds;
  });
  std::vector<WriteSpeedEntry> entries(100);
  // 264 bytes, less the 8-byte header and the page's 32 bytes before its list, leaves 224 bytes:
  // room for 56 four-byte descriptors of the 80 offered.
  int32_t n = d.drive.GetWriteSpeed(entries.data(), 100);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 56);  // what a 264-byte MODE SENSE answer can hold
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(entries[i].speed, 20000 - i);
}

// With strict_mode_select set, each MODE SELECT below must carry well-formed data for the call to
// succeed.
TEST(MmcDriveModePages, ResetSenseAndEccModeSendWellFormedModeSelect) {
  DriveOnEmulator d("medium=cd-r");
  ASSERT_TRUE(d.opened);
  d.emu.hooks().UpdateFaults([](DriveFaults& f) { f.strict_mode_select = true; });
  EXPECT_TRUE(d.drive.ResetSense());
  // ResetSense first reads page 5 with page control 2, the default values (0x85).
  EXPECT_EQ(d.emu.LastCdb(0x5A), Bytes({0x5A, 0, 0x85, 0, 0, 0, 0, 0x01, 0x08, 0}));
  std::vector<uint8_t> select = d.emu.LastCdb(0x55);
  ASSERT_EQ(select.size(), 10u);
  EXPECT_EQ(select[1], 0x10);
  // The parameter list length covers the 8-byte header, the 2-byte page header and the page length
  // 0x36, for 64 bytes in all. Byte 1 sets the PF bit (0x10).
  EXPECT_EQ(select[7] << 8 | select[8], 8 + 2 + 0x36);
  EXPECT_EQ(d.emu.Commands(0x55).back().direction, DataDirection::kOut);

  EXPECT_TRUE(d.drive.SetECCMode(false, 5));
  // SetECCMode reads the default values of page 0x01 the same way.
  EXPECT_EQ(d.emu.LastCdb(0x5A), Bytes({0x5A, 0, 0x81, 0, 0, 0, 0, 0x01, 0x08, 0}));
  // The drive now reports the page as set.
  uint8_t cdb[10] = {0x5A, 0, 0x01, 0, 0, 0, 0, 0x01, 0x08, 0};
  // These reads fetch the current values (page control 0) of page 0x01 straight through the
  // pass-through.
  uint8_t page[264] = {};
  ASSERT_EQ(d.emu.pass_through().ExecCommand(cdb, 10, page, sizeof page, nullptr, false, 180), 0);
  // The page follows the 8-byte header and the block descriptors, whose length sits in bytes 6-7.
  size_t at = 8 + (page[6] << 8 | page[7]);
  EXPECT_EQ(page[at] & 0x3F, 0x01);
  // With correction off, byte 2 holds the DCR bit (1), and byte 3 holds the retry count of 5.
  EXPECT_EQ(page[at + 2], 0x01);
  EXPECT_EQ(page[at + 3], 5);
  EXPECT_TRUE(d.drive.SetECCMode(true, 0));
  ASSERT_EQ(d.emu.pass_through().ExecCommand(cdb, 10, page, sizeof page, nullptr, false, 180), 0);
  EXPECT_EQ(page[at + 2], 0);
}

}  // namespace
}  // namespace sorvel
