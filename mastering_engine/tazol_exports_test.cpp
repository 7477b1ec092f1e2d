// The library's exports as a caller sees them: loaded with dlopen, records
// checked byte for byte.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing/test_paths.h"

namespace sorvel {
namespace {

// The built library is loaded by path, as an outside caller would load it.
std::string LibraryPath() { return testing::BuiltLibraryPath("libtazol.so"); }

class Tazol {
 public:
  Tazol() {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
    // later call.
    lib_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    // A non-fatal failure: each test then stops at its ASSERT_TRUE(lib.loaded()).
    if (lib_ == nullptr) ADD_FAILURE() << dlerror();
  }
  ~Tazol() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  template <typename F>
  F* Get(const char* name) {
    // With no library loaded, every lookup yields null and is reported as a missing export.
    void* f = lib_ ? dlsym(lib_, name) : nullptr;
    if (f == nullptr) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<F*>(f);
  }
  bool loaded() const { return lib_ != nullptr; }

 private:
  void* lib_ = nullptr;
};

int32_t Le32(const uint8_t* p) {
  // Reads a little-endian 32-bit value. The top byte is widened to unsigned before the shift into
  // the sign bit; FF FF FF FF reads as -1.
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

struct Api {
  // Resolves each export the tests call often by name and signature; a missing one fails the test
  // in Get.
  explicit Api(Tazol& t)
      : version(t.Get<int32_t()>("GetEngineVersion")),
        initialize(t.Get<intptr_t()>("Initialize")),
        terminate(t.Get<int32_t(intptr_t)>("Terminate")),
        init_fs(t.Get<int32_t(intptr_t, int32_t)>("InitISOFS")),
        clear(t.Get<int32_t(intptr_t)>("ClearISO")),
        is_empty(t.Get<int32_t(intptr_t)>("IsISOEmpty")),
        add_file(t.Get<int32_t(intptr_t, const char*, const char*)>("AddISOFile")),
        add_dummy(t.Get<int32_t(intptr_t, const char*, int32_t, int32_t, int32_t)>("AddISODummyFile")),
        make_dir(t.Get<int32_t(intptr_t, const char*, int32_t, int32_t)>("MakeISODirectory")),
        new_name(t.Get<int32_t(intptr_t, char*, int32_t)>("GetISONewFileDirectoryName")),
        change_dir(t.Get<int32_t(intptr_t, const char*)>("ChangeISODirectory")),
        remove(t.Get<int32_t(intptr_t, const char*)>("RemoveISOFile")),
        rename(t.Get<int32_t(intptr_t, const char*, const char*)>("RenameISOFile")),
        properties(t.Get<int32_t(intptr_t, const char*, int32_t, int32_t)>("ChangeISOProperties")),
        current(t.Get<int32_t(intptr_t, char*, int32_t)>("GetISOCurrentDirectory")),
        find_first(t.Get<int32_t(intptr_t, void*)>("FindISOFirstFile")),
        find_next(t.Get<int32_t(intptr_t, void*)>("FindISONextFile")),
        find_identity(t.Get<int32_t(intptr_t, void*)>("FindISOFileIdentity")),
        read_start(t.Get<int32_t(intptr_t, const char*)>("ReadStart")),
        read(t.Get<int32_t(intptr_t, uint8_t*, int32_t)>("Read")),
        read_error(t.Get<int32_t(intptr_t, char*, int32_t)>("GetReadError")) {}
  int32_t (*version)();
  intptr_t (*initialize)();
  int32_t (*terminate)(intptr_t);
  int32_t (*init_fs)(intptr_t, int32_t);
  int32_t (*clear)(intptr_t);
  int32_t (*is_empty)(intptr_t);
  int32_t (*add_file)(intptr_t, const char*, const char*);
  int32_t (*add_dummy)(intptr_t, const char*, int32_t, int32_t, int32_t);
  int32_t (*make_dir)(intptr_t, const char*, int32_t, int32_t);
  int32_t (*new_name)(intptr_t, char*, int32_t);
  int32_t (*change_dir)(intptr_t, const char*);
  int32_t (*remove)(intptr_t, const char*);
  int32_t (*rename)(intptr_t, const char*, const char*);
  int32_t (*properties)(intptr_t, const char*, int32_t, int32_t);
  int32_t (*current)(intptr_t, char*, int32_t);
  int32_t (*find_first)(intptr_t, void*);
  int32_t (*find_next)(intptr_t, void*);
  int32_t (*find_identity)(intptr_t, void*);
  int32_t (*read_start)(intptr_t, const char*);
  int32_t (*read)(intptr_t, uint8_t*, int32_t);
  int32_t (*read_error)(intptr_t, char*, int32_t);
};

int64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  // Goes from the highest byte down, so byte 0 ends up lowest, the order PutLe64 writes.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

TEST(TazolExports, EngineLifecycleAndTreeCalls) {
  Tazol lib;
  ASSERT_TRUE(lib.loaded());
  Api api(lib);
  // 10404 is version 1.4.4 in the major × 10000 + minor × 100 + build form.
  EXPECT_EQ(api.version(), 10404);
  EXPECT_EQ(api.terminate(0), 0);  // null is ignored
  intptr_t h = api.initialize();
  ASSERT_NE(h, 0);
  EXPECT_EQ(api.is_empty(h), 1);
  EXPECT_EQ(api.make_dir(h, "Data", 0x10010, 1000), 1);  // attributes are 16-bit
  EXPECT_EQ(api.is_empty(h), 0);
  // Variant 5 is outside the accepted set, so the tree keeps its directory.
  EXPECT_EQ(api.init_fs(h, 5), 0);
  EXPECT_EQ(api.is_empty(h), 0);  // refused: tree kept
  EXPECT_EQ(api.init_fs(h, 16), 1);
  EXPECT_EQ(api.is_empty(h), 1);
  EXPECT_EQ(api.make_dir(h, "Data Files", 0x10010, 1000), 1);

  // Bounded copies: a string that fills the buffer is not terminated; a shorter one is zero-padded.
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  // Size 4 copies "Data" with no terminator; the fifth byte still holds the 'x' fill.
  api.new_name(h, buf, 4);
  EXPECT_EQ(std::string(buf, 5), "Datax");
  std::memset(buf, 'x', sizeof buf);
  api.new_name(h, buf, 14);
  // 10 name bytes, 4 zero bytes up to size 14, then the two bytes beyond the buffer size are left
  // as 'x'.
  EXPECT_EQ(std::string(buf, 16), std::string("Data Files\0\0\0\0xx", 16));
  // A null buffer or a zero size is ignored.
  api.new_name(h, nullptr, 10);
  api.new_name(h, buf, 0);

  // Lookups are case-insensitive: "\data files" enters "Data Files", and the path comes back with
  // the stored spelling.
  EXPECT_EQ(api.change_dir(h, "\\data files"), 1);
  std::memset(buf, 'x', sizeof buf);
  api.current(h, buf, sizeof buf);
  EXPECT_STREQ(buf, "\\Data Files\\");
  // Size -1 stands for 4 GiB - 1, and a negative time is accepted.
  EXPECT_EQ(api.add_dummy(h, "名前.txt", 2, -1, -5), 1);
  EXPECT_EQ(api.add_dummy(h, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(api.add_file(h, "x", nullptr), 0);
  // A source that cannot be found on the host is refused.
  EXPECT_EQ(api.add_file(h, "x", "/nonexistent/file"), 0);
  // Properties find the entry case-insensitively. 0x20002 is masked to 2, and the time 77 replaces
  // the -5 given when it was added.
  EXPECT_EQ(api.properties(h, "名前.TXT", 0x20002, 77), 1);
  EXPECT_EQ(api.rename(h, "名前.txt", "新.txt"), 1);

  // Find record layout as read here: name at 0 and source at 1024, each 1024 bytes, then four
  // 32-bit fields at 2048 (attributes), 2052 (size), 2056 (time) and 2060 (directory flag).
  uint8_t record[2064];
  std::memset(record, 0xAA, sizeof record);
  // "." carries the current directory's own name as its source.
  ASSERT_EQ(api.find_first(h, record), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(record), ".");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 1024), "Data Files");
  // Still zero after the 0xAA fill: the record is cleared before the copies.
  EXPECT_EQ(record[1023], 0);  // zeroed first
  // The directory's masked attributes 0x10, size 0 for a directory, time 1000, directory flag 1.
  EXPECT_EQ(Le32(record + 2048), 0x10);
  EXPECT_EQ(Le32(record + 2052), 0);
  EXPECT_EQ(Le32(record + 2056), 1000);
  EXPECT_EQ(Le32(record + 2060), 1);
  ASSERT_EQ(api.find_next(h, record), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(record), "..");
  // ".." carries no source.
  EXPECT_STREQ(reinterpret_cast<char*>(record + 1024), "");
  ASSERT_EQ(api.find_next(h, record), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(record), "新.txt");
  EXPECT_EQ(Le32(record + 2048), 2);
  EXPECT_EQ(Le32(record + 2052), -1);  // 4 GiB - 1 as an unsigned size
  EXPECT_EQ(Le32(record + 2056), 77);
  EXPECT_EQ(Le32(record + 2060), 0);
  uint8_t copy[2064];
  std::memcpy(copy, record, sizeof record);
  // Past the end the call returns 0 and the record keeps every byte of the last entry.
  EXPECT_EQ(api.find_next(h, record), 0);
  EXPECT_EQ(std::memcmp(copy, record, sizeof record), 0);
  EXPECT_EQ(api.find_first(h, nullptr), 0);

  EXPECT_EQ(api.change_dir(h, "\\"), 1);
  // Removal needs the exact first name, unlike the case-insensitive lookups above.
  EXPECT_EQ(api.remove(h, "data files"), 0);
  EXPECT_EQ(api.remove(h, "Data Files"), 1);
  EXPECT_EQ(api.clear(h), 0);
  EXPECT_EQ(api.is_empty(h), 1);
  api.terminate(h);
}

// The find record's 32-bit time of a host file stamped beyond its range is
// the range's nearest end, not the low 32 bits of the stamp.
TEST(TazolExports, FindRecordTimesStopAtThe32BitRange) {
  Tazol lib;
  ASSERT_TRUE(lib.loaded());
  Api api(lib);
  testing::ScratchDir dir;
  const intptr_t h = api.initialize();
  ASSERT_NE(h, 0);
  ASSERT_EQ(api.init_fs(h, 16), 1);
  // Pairs of host stamp and reported time. A stamp above INT32_MAX reports INT32_MAX, and one
  // below INT32_MIN reports INT32_MIN. A negative stamp inside the range and INT32_MAX itself come
  // back unchanged.
  const std::pair<int64_t, int32_t> stamps[] = {
      {4102444800, INT32_MAX}, {-2208988800, INT32_MIN}, {-157766400, -157766400}, {2147483647, 2147483647}};
  for (const auto& [stamp, reported] : stamps) {
    const std::string path = (dir / "f").string();
    { std::ofstream(path) << "x"; }
    // Access and modification times are both set to the stamp.
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The tree is emptied each pass, so "f" is added afresh and read with the new stamp.
    api.clear(h);
    ASSERT_EQ(api.add_file(h, "f", path.c_str()), 1);
    uint8_t record[2064];
    // The third step is the file, after "." and "..".
    ASSERT_EQ(api.find_first(h, record), 1);
    ASSERT_EQ(api.find_next(h, record), 1);
    ASSERT_EQ(api.find_next(h, record), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(record), "f");
    EXPECT_EQ(static_cast<int32_t>(Le32(record + 2056)), reported) << stamp;
  }
  api.terminate(h);
}

// The identity record of each entry a find step returns: what the host file
// was when it was added (device, inode, size, time to the nanosecond), byte
// for byte; none for a directory, a dummy file, "." and "..", past the end,
// or once the tree changed.
TEST(TazolExports, FindIdentityRecordsTellWhatEachFileWasWhenAdded) {
  Tazol lib;
  ASSERT_TRUE(lib.loaded());
  Api api(lib);
  testing::ScratchDir dir;
  const std::string path = (dir / "f").string();
  { std::ofstream(path) << "seven b"; }
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {4102444800, 123456789}};  // 2100, beyond 32 bits, nanoseconds included
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat status {};
  // Taken before the add, for the device and inode the record must match.
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const intptr_t h = api.initialize();
  ASSERT_NE(h, 0);
  ASSERT_EQ(api.add_file(h, "F", path.c_str()), 1);
  ASSERT_EQ(api.add_dummy(h, "D", 0, 5, 0), 1);
  ASSERT_EQ(api.make_dir(h, "SUB", 0, 0), 1);
  // The file changes after it was added: the record tells it as added.
  { std::ofstream(path, std::ios::app) << "more"; }
  uint8_t found[2064];
  uint8_t record[48];
  // The 0x5A fill shows whether an export wrote any byte.
  const std::string untouched(sizeof record, '\x5A');
  auto identity = [&] {
    std::memset(record, 0x5A, sizeof record);
    return api.find_identity(h, record);
  };
  EXPECT_EQ(identity(), 0);  // no step yet
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record), untouched);
  ASSERT_EQ(api.find_first(h, found), 1);  // "."
  EXPECT_EQ(identity(), 0);
  ASSERT_EQ(api.find_next(h, found), 1);  // ".."
  EXPECT_EQ(identity(), 0);
  std::set<std::string> told;
  // The three entries come in the directory's key order, so the loop collects what each reported
  // into a set instead of expecting an order.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(api.find_next(h, found), 1);
    const std::string name(reinterpret_cast<char*>(found));
    if (identity() == 0) {
      told.insert(name + " none");
      EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record), untouched);
      continue;
    }
    told.insert(name);
    // Identity layout as read here: device at 0, inode at 8, size at 16, seconds at 24,
    // nanoseconds at 32.
    EXPECT_EQ(static_cast<uint64_t>(Le64(record)), static_cast<uint64_t>(status.st_dev));
    EXPECT_EQ(static_cast<uint64_t>(Le64(record + 8)), static_cast<uint64_t>(status.st_ino));
    // The 7 bytes of "seven b"; the "more" appended later does not show.
    EXPECT_EQ(Le64(record + 16), 7);
    EXPECT_EQ(Le64(record + 24), 4102444800);
    EXPECT_EQ(Le64(record + 32), 123456789);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 40, 8), std::string(8, '\x5A'));  // 40 bytes only
  }
  EXPECT_EQ(told, (std::set<std::string>{"F", "D none", "SUB none"}));
  EXPECT_EQ(api.find_next(h, found), 0);
  EXPECT_EQ(identity(), 0);  // past the end
  ASSERT_EQ(api.find_first(h, found), 1);
  ASSERT_EQ(api.find_next(h, found), 1);
  ASSERT_EQ(api.find_next(h, found), 1);
  // Making a directory changes the tree's generation, so the identity is refused although the last
  // step did return a file.
  ASSERT_EQ(api.make_dir(h, "OTHER", 0, 0), 1);
  EXPECT_EQ(identity(), 0);  // the tree changed
  EXPECT_EQ(api.find_identity(h, nullptr), 0);
  api.terminate(h);
}

// GetReadError after each Read: the source the Read failed on and why, the
// path cut to the buffer like the other copies; 0 and an empty path after a
// Read that passed or failed for no source.
TEST(TazolExports, ReadErrorNamesTheSourceTheLastReadFailedOn) {
  Tazol lib;
  ASSERT_TRUE(lib.loaded());
  Api api(lib);
  testing::ScratchDir dir;
  const std::string path = (dir / "gone.bin").string();
  { std::ofstream(path) << std::string(5000, 'g'); }
  const intptr_t h = api.initialize();
  ASSERT_NE(h, 0);
  ASSERT_EQ(api.add_file(h, "GONE.BIN", path.c_str()), 1);
  ::testing::internal::CaptureStdout();
  const int32_t sectors = api.read_start(h, "ERR");
  ASSERT_GT(sectors, 0);
  // The source is removed after the stream was set up, so each Read of its sectors fails with
  // reason 1.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // 2352 bytes: room for a sector read with the raw flag set.
  std::vector<uint8_t> sector(2352);
  char text[4096];
  int failed = 0;
  for (int32_t i = 0; i < sectors; ++i) {
    std::memset(text, 'x', sizeof text);
    const bool ok = api.read(h, sector.data(), 1) == 1;
    // Asked after every Read, since each Read sets or clears the failure.
    const int32_t why = api.read_error(h, text, sizeof text);
    if (ok) {
      EXPECT_EQ(why, 0) << i;
      EXPECT_EQ(text[0], '\0') << i;
      continue;
    }
    ++failed;
    EXPECT_EQ(why, 1) << i;  // missing
    EXPECT_STREQ(text, path.c_str()) << i;
  }
  // 5000 bytes of data take three 2048-byte sectors (4096 < 5000 ≤ 6144).
  EXPECT_EQ(failed, 3);  // the file's three sectors
  // Past the end: the Read fails, for no source.
  EXPECT_EQ(api.read(h, sector.data(), 1), 0);
  EXPECT_EQ(api.read_error(h, text, sizeof text), 0);
  // A new stream starts with no failure; a buffer shorter than the path gets its head.
  ASSERT_EQ(api.read_start(h, "ERR"), sectors);
  EXPECT_EQ(api.read_error(h, text, sizeof text), 0);
  // Reads until the first failure, which leaves the missing source as the last failure.
  for (int32_t i = 0; i < sectors && api.read(h, sector.data(), 1) == 1; ++i) {
  }
  std::memset(text, 'x', sizeof text);
  // Size 4 gets the path's first 4 bytes and no terminator; the fifth byte keeps its 'x'.
  EXPECT_EQ(api.read_error(h, text, 4), 1);
  EXPECT_EQ(std::string(text, 5), path.substr(0, 4) + "x");
  // With no buffer, the reason is still returned.
  EXPECT_EQ(api.read_error(h, nullptr, 10), 1);
  ::testing::internal::GetCapturedStdout();
  api.terminate(h);
}

// A handle that names no engine (null, made up, or terminated already) is
// refused by every export instead of being followed.
void ExpectRefusedEverywhere(Tazol& lib, Api& api, intptr_t h) {
  // "x" must survive every call: it shows that no export copied into the buffer for a handle that
  // names no engine.
  char text[8] = "x";
  uint8_t record[2064] = {};
  uint8_t sector[2352] = {};
  EXPECT_EQ(api.init_fs(h, 4), 0);
  EXPECT_EQ(api.clear(h), 0);
  // An unknown handle reports 0 here, the same answer as a non-empty tree.
  EXPECT_EQ(api.is_empty(h), 0);
  EXPECT_EQ(api.add_file(h, "a", "/etc/hostname"), 0);
  EXPECT_EQ(api.add_dummy(h, "a", 0, 1, 0), 0);
  EXPECT_EQ(api.make_dir(h, "a", 0, 0), 0);
  // These copy-outs return nothing to check; their effect is checked by the buffer at the end.
  api.new_name(h, text, sizeof text);
  EXPECT_EQ(api.change_dir(h, "\\"), 0);
  EXPECT_EQ(api.remove(h, "a"), 0);
  EXPECT_EQ(api.rename(h, "a", "b"), 0);
  EXPECT_EQ(api.properties(h, "a", 0, 0), 0);
  api.current(h, text, sizeof text);
  EXPECT_EQ(api.find_first(h, record), 0);
  EXPECT_EQ(api.find_next(h, record), 0);
  EXPECT_EQ(api.find_identity(h, record), 0);
  EXPECT_EQ(api.read_error(h, text, sizeof text), 0);
  // Exports outside Api are resolved by name on the spot.
  EXPECT_EQ(lib.Get<int32_t(intptr_t, int32_t, void*, int32_t)>("GetTOCStructure")(h, 0, record, 100), 0);
  lib.Get<int32_t(intptr_t)>("ClearTrack")(h);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, const char*, int32_t, int32_t, int32_t)>("AddTrack")(h, "a.wav", 0, 0, 0), 0);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, int32_t, const char*, int32_t, int32_t, int32_t)>("ResetTrack")(h, 0, "a", 0, 0, 0),
            0);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, int32_t)>("RemoveTrack")(h, 0), 0);
  EXPECT_EQ(lib.Get<int32_t(intptr_t)>("GetTrackCount")(h), 0);
  lib.Get<int32_t(intptr_t, int32_t, void*)>("GetTrackInformation")(h, 0, record);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, const char*)>("ReadStart")(h, "LABEL"), 0);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, uint8_t*, int32_t)>("Read")(h, sector, 1), 0);
  lib.Get<int32_t(intptr_t)>("ReadEnd")(h);
  EXPECT_EQ(lib.Get<int32_t(intptr_t, int32_t)>("EnabledTrackText")(h, 1), 0);
  lib.Get<int32_t(intptr_t, int32_t, int32_t, int32_t, const char*)>("SetTrackText")(h, 0, 0, 0, "t");
  lib.Get<int32_t(intptr_t, int32_t, int32_t, int32_t, char*, int32_t)>("GetTrackText")(h, 0, 0, 0, text,
                                                                                         sizeof text);
  // Terminate returns 0 for any handle, including one already terminated.
  EXPECT_EQ(api.terminate(h), 0);
  EXPECT_STREQ(text, "x");
}

TEST(TazolExports, HandlesThatNameNoEngineAreRefused) {
  Tazol lib;
  ASSERT_TRUE(lib.loaded());
  Api api(lib);
  ExpectRefusedEverywhere(lib, api, 0);
  // Made up: the address of something that is no engine.
  int not_an_engine[64] = {};
  ExpectRefusedEverywhere(lib, api, reinterpret_cast<intptr_t>(not_an_engine));
  ExpectRefusedEverywhere(lib, api, static_cast<intptr_t>(0x5EEDF00D));
  // Terminated, twice: the second Terminate and every later call touch nothing.
  const intptr_t engine = api.initialize();
  ASSERT_NE(engine, 0);
  EXPECT_EQ(api.init_fs(engine, 4), 1);
  EXPECT_EQ(api.terminate(engine), 0);
  // Every call after Terminate is refused, and the helper's own Terminate withdraws the handle a
  // second time.
  ExpectRefusedEverywhere(lib, api, engine);
  // A live engine is untouched by all of that.
  const intptr_t live = api.initialize();
  ASSERT_NE(live, 0);
  // A value close to a live handle is no handle.
  ExpectRefusedEverywhere(lib, api, live + 8);
  // The live engine still works and is still empty after all the refused calls.
  EXPECT_EQ(api.init_fs(live, 4), 1);
  EXPECT_EQ(api.is_empty(live), 1);
  EXPECT_EQ(api.terminate(live), 0);
}

}  // namespace
}  // namespace sorvel
