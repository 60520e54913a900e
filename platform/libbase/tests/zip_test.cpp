// Zip archives: round trips with times, progress and stopping, replacing and deleting
// entries, atomic writing (the old archive stays until Close succeeds), extraction with
// unsafe names and links in the way refused, and damaged archives refused cleanly.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_system.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/fs_test_util.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;
using drx_test::TempTree;

std::string Noise(size_t size, u32 seed = 777) {
  std::string data(size, '\0');
  for (char& c : data) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

void SetModificationTime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t ModificationTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// Names in a directory, to show that no staged file is left behind.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(DRX_ZipFile* zip, const char* name, u32* error = nullptr) {
  std::string data;
  u32 e = 0;
  zip->ReadEntry(name, &data, 1u << 30, &e);
  if (error != nullptr) *error = e;
  return data;
}

// An archive made with libzip itself, for names our writer refuses to make.
void WriteRawArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
  }
  ASSERT_EQ(zip_close(za), 0);
}

struct ProgressLog {
  u64 steps = 0;
  u64 sum = 0;
  u64 lastDone = 0;
  u64 total = 0;
  u64 stopAfter = ~0ull;  // answer 0 once this many bytes are done
};

int OnProgress(void* data, u64 step, u64 done, u64 total) {
  ProgressLog* log = static_cast<ProgressLog*>(data);
  ++log->steps;
  log->sum += step;
  log->lastDone = done;
  log->total = total;
  return done >= log->stopAfter ? 0 : 1;
}

TEST(ZipFileTest, RoundTripKeepsDataNamesAndTimes) {
  TempTree tree;
  const std::string data = Noise(300000) + std::string(200000, 'a');
  const std::string source = tree.File("src/report.txt", data);
  const time_t when = 1600000001;  // an odd second: MS-DOS times alone would lose it
  SetModificationTime(source, when);
  const std::string zipPath = tree.Path("out/report.txt.zip");
  tree.Dir("out");

  DRX_ZipFile zip;
  EXPECT_EQ(zip.GetCompressionLevel(), 6u);
  EXPECT_EQ(zip.GetBufferSize(), 49152u);
  EXPECT_EQ(zip.GetReady()->Wait(0), DRX_WAIT_SIGNALED);
  u32 error = 1;
  ASSERT_EQ(zip.Create(zipPath.c_str(), &error), 1);
  EXPECT_EQ(zip.GetReady()->Wait(0), DRX_WAIT_TIMEOUT);
  ProgressLog log;
  u64 bytes = 0;
  ASSERT_EQ(zip.AddFile(source.c_str(), nullptr, nullptr, OnProgress, &log, &bytes, &error), 1);
  EXPECT_EQ(bytes, data.size());
  const u64 noteTime = DRX_AbsTimeFromTimeT(1500000000);
  ASSERT_EQ(zip.AddData("notes/é.txt", "hello", 5, noteTime, &error), 1);
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 2u);
  EXPECT_FALSE(fs::exists(zipPath));  // nothing is in place before Close
  ASSERT_EQ(zip.Close(&error), 1);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(zip.GetReady()->Wait(0), DRX_WAIT_SIGNALED);
  EXPECT_EQ(Listing(tree.Path("out")), std::vector<std::string>{"report.txt.zip"});
  EXPECT_EQ(log.sum, data.size());
  EXPECT_EQ(log.lastDone, data.size());
  EXPECT_EQ(log.total, data.size());
  EXPECT_GT(log.steps, data.size() / 49152);

  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_READ, &error), 1);
  std::vector<tagDRX_ZIP_ENTRY> entries;
  ASSERT_EQ(zip.ListEntries(&entries, &error), 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "report.txt");
  EXPECT_EQ(entries[0].size, data.size());
  EXPECT_LT(entries[0].compressedSize, data.size());
  EXPECT_EQ(entries[0].crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  EXPECT_EQ(entries[0].modificationTime, DRX_AbsTimeFromTimeT(when));
  EXPECT_EQ(entries[1].name, "notes/é.txt");
  EXPECT_EQ(entries[1].modificationTime, noteTime);
  EXPECT_EQ(Read(&zip, "report.txt"), data);
  EXPECT_EQ(Read(&zip, "notes/é.txt"), "hello");
  u32 readError = 0;
  EXPECT_EQ(Read(&zip, "REPORT.TXT", &readError), "");
  EXPECT_EQ(readError, DRX_ERR_NOT_FOUND);
  std::string small;
  EXPECT_EQ(zip.ReadEntry("report.txt", &small, 1000, &error), 0);
  EXPECT_EQ(error, DRX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(zip.AddData("x", "y", 1, 0, &error), 0);  // read-only
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);

  // Extraction recreates the names below the directory with their times.
  const std::string into = tree.Dir("into");
  ASSERT_EQ(zip.ExtractEntry("report.txt", into.c_str(), &error), 1);
  ASSERT_EQ(zip.ExtractEntry("notes/é.txt", into.c_str(), &error), 1);
  EXPECT_EQ(ReadAll(into + "/report.txt"), data);
  EXPECT_EQ(ModificationTime(into + "/report.txt"), when);
  EXPECT_EQ(ReadAll(into + "/notes/é.txt"), "hello");
  EXPECT_EQ(Listing(into), (std::vector<std::string>{"notes", "report.txt"}));
  EXPECT_EQ(zip.Close(&error), 1);
}

TEST(ZipFileTest, StoppingOrRefusedProgressLeavesTheOldArchive) {
  TempTree tree;
  const std::string source = tree.File("big.bin", Noise(1 << 20));
  const std::string zipPath = tree.Path("big.bin.zip");
  {
    DRX_ZipFile zip;
    ASSERT_EQ(zip.Create(zipPath.c_str()), 1);
    ASSERT_EQ(zip.AddData("big.bin", "old", 3, 0), 1);
    ASSERT_EQ(zip.Close(), 1);
  }
  const std::string before = ReadAll(zipPath);

  DRX_Event stop(1, 0);
  DRX_ZipFile zip(9, 4096, 0);
  u32 error = 0;
  ASSERT_EQ(zip.Create(zipPath.c_str(), &error), 1);
  ASSERT_EQ(zip.AddFile(source.c_str(), "big.bin", &stop, nullptr, nullptr, nullptr, &error), 1);
  stop.Set();
  EXPECT_EQ(zip.Close(&error), 0);
  EXPECT_EQ(error, DRX_ERR_STOPPED);
  EXPECT_EQ(zip.IsOpen(), 0);
  EXPECT_EQ(ReadAll(zipPath), before);
  EXPECT_EQ(Listing(tree.Root()), (std::vector<std::string>{"big.bin", "big.bin.zip"}));

  ProgressLog log;
  log.stopAfter = 100000;
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE, &error), 1);
  ASSERT_EQ(zip.AddFile(source.c_str(), "big.bin", nullptr, OnProgress, &log, nullptr, &error), 1);
  EXPECT_EQ(zip.Close(&error), 0);
  EXPECT_EQ(error, DRX_ERR_STOPPED);
  EXPECT_LT(log.sum, u64{1} << 20);
  EXPECT_EQ(ReadAll(zipPath), before);
  EXPECT_EQ(Listing(tree.Root()), (std::vector<std::string>{"big.bin", "big.bin.zip"}));
}

// What the writer leaves beside the archive while it writes (its staged archive and
// libzip's own temporary beside that) is all recognised by the one temporary-name rule, so a
// run killed meanwhile leaves nothing the next run takes for a user's file; a name as long as
// a file name may be still leaves room for libzip's suffix.
TEST(ZipFileTest, EverythingWrittenBesideTheArchiveIsATemporaryByTheOneRule) {
  TempTree tree;
  const std::string source = tree.File("data.bin", Noise(256 << 10));
  struct Seen {
    std::string dir;
    std::vector<std::string> others;  // names beside the source and the archive
    std::string archive;
  };
  auto look = [](void* data, u64, u64, u64) -> int {
    Seen* seen = static_cast<Seen*>(data);
    for (const std::string& name : Listing(seen->dir)) {
      if (name != "data.bin" && name != seen->archive) seen->others.push_back(name);
    }
    return 1;
  };
  for (const std::string& archive : {std::string("data.bin.zip"), std::string(251, 'n') + ".zip"}) {
    for (const bool update : {false, true}) {
      SCOPED_TRACE(archive.substr(0, 12) + (update ? " update" : " create"));
      const std::string zipPath = tree.Path(archive);
      Seen seen{tree.Root(), {}, archive};
      DRX_ZipFile zip(6, 4096, 0);
      u32 error = 0;
      ASSERT_EQ(update ? zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE, &error) : zip.Create(zipPath.c_str(), &error), 1)
          << error;
      ASSERT_EQ(zip.AddFile(source.c_str(), "data.bin", nullptr, look, &seen, nullptr, &error), 1);
      EXPECT_EQ(zip.Close(&error), 1) << error;
      // libzip's own temporary was there while the data went in.
      EXPECT_TRUE(std::any_of(seen.others.begin(), seen.others.end(),
                              [](const std::string& name) { return !name.ends_with(DRX_TEMP_SUFFIX); }));
      for (const std::string& name : seen.others) EXPECT_EQ(DRX_IsTempName(name), 1) << name;
      EXPECT_EQ(Listing(tree.Root()), (std::vector<std::string>{"data.bin", archive}));
      fs::remove(zipPath);
      if (!update) {  // the update of the next round starts from an archive
        DRX_ZipFile first;
        ASSERT_EQ(first.Create(zipPath.c_str()), 1);
        ASSERT_EQ(first.AddData("old", "old", 3, 0), 1);
        ASSERT_EQ(first.Close(), 1);
      }
    }
  }
}

// Everything the writer makes beside the archive (its staged file, libzip's own temporary)
// is owner-only while the data go in, and a sweep of an earlier run's temporaries made
// meanwhile leaves it (its writer locks it, or it changed since the run began). The archive
// takes its final mode, and the times it is given, before it takes its name: the metadata of
// another file (here: its bits less the umask, and its times), else 0666 less the umask for
// a new archive, its own bits for an updated one; an extracted file takes the bits its
// entry was stored with.
TEST(ZipFileTest, WhatTheWriterMakesIsOwnerOnlyUntilItIsPlacedWithItsFinalMode) {
  TempTree tree;
  const DRX_FileMask mask(022);
  const std::string source = tree.File("data.bin", Noise(200 << 10));
  ASSERT_EQ(chmod(source.c_str(), 0750), 0);
  SetModificationTime(source, 1500000000);
  DRX_RootedTree sweep;
  ASSERT_EQ(sweep.Open(tree.Root().c_str(), 0), 1);
  struct Seen {
    const std::string* dir;
    DRX_RootedTree* sweep;
    u64 runStart;
    std::vector<std::string> others;  // "name mode" of what stood beside the archive
    int removed = 0;
  };
  auto look = [](void* data, u64, u64, u64) -> int {
    Seen* seen = static_cast<Seen*>(data);
    for (const std::string& name : Listing(*seen->dir)) {
      if (!DRX_IsTempName(name)) continue;
      struct stat st {};
      const std::string path = *seen->dir + "/" + name;
      if (lstat(path.c_str(), &st) != 0) continue;
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
      seen->others.push_back(name.substr(name.size() - 7) + " " + mode);
      seen->removed += seen->sweep->RemoveStaleTemporary(path.c_str(), seen->runStart - DRX_ABS_TIME_SECOND);
    }
    return 1;
  };
  struct Case {
    const char* name;
    bool update;
    bool metadata;  // SetMetaDataFrom(source, NEW_MODE | TIME)
    mode_t before;  // an updated archive's own bits
    mode_t after;
  };
  const Case cases[] = {
      {"new, with the source's metadata", false, true, 0, 0750},
      {"new", false, false, 0, 0644},
      {"updated", true, false, 0640, 0640},
  };
  const std::string zipPath = tree.Path("data.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.update) {
      DRX_ZipFile first;
      ASSERT_EQ(first.Create(zipPath.c_str()), 1);
      ASSERT_EQ(first.AddData("old", "old", 3, 0), 1);
      ASSERT_EQ(first.Close(), 1);
      ASSERT_EQ(chmod(zipPath.c_str(), c.before), 0);
    }
    Seen seen{&tree.Root(), &sweep, DRX_GetAbsTime(), {}, 0};
    DRX_ZipFile zip(6, 4096, 0);
    u32 error = 0;
    ASSERT_EQ(c.update ? zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE, &error) : zip.Create(zipPath.c_str(), &error), 1);
    if (c.metadata) {
      ASSERT_EQ(zip.SetMetaDataFrom(source.c_str(), DRX_META_NEW_MODE | DRX_META_TIME, &error), 1);
    }
    ASSERT_EQ(zip.AddFile(source.c_str(), "data.bin", nullptr, look, &seen, nullptr, &error), 1);
    ASSERT_EQ(zip.Close(&error), 1) << error;
    u32 failed = 0;
    EXPECT_EQ(zip.GetMetaDataResult(&error, &failed), 1) << error;
    EXPECT_EQ(seen.removed, 0);
    ASSERT_FALSE(seen.others.empty());
    for (const std::string& other : seen.others) {
      // An update works on a second name of the archive itself, with its bits.
      EXPECT_TRUE(other.ends_with(c.update ? " 0640" : " 0600")) << other;
    }
    struct stat st {};
    ASSERT_EQ(lstat(zipPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    if (c.metadata) {
      EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    }
    EXPECT_EQ(Listing(tree.Root()), (std::vector<std::string>{"data.bin", "data.zip"}));
  }

  // Extracted files: the bits their entries were stored with, less the umask.
  ASSERT_EQ(chmod(source.c_str(), 0600), 0);
  DRX_ZipFile zip;
  ASSERT_EQ(zip.Create(zipPath.c_str()), 1);
  ASSERT_EQ(zip.AddFile(source.c_str(), "private.bin", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(zip.AddData("plain.txt", "x", 1, 0), 1);
  ASSERT_EQ(zip.Close(), 1);
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_READ), 1);
  const std::string out = tree.Dir("out");
  for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"private.bin", 0600}, {"plain.txt", 0644}}) {
    ASSERT_EQ(zip.ExtractEntry(name, out.c_str()), 1) << name;
    struct stat st {};
    ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  zip.Discard();
  // Directories it makes: the bits of their own entries, else 0777 less the umask.
  int err = 0;
  zip_t* raw = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(raw, nullptr);
  const zip_int64_t dir = zip_dir_add(raw, "d", ZIP_FL_ENC_RAW);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(zip_file_set_external_attributes(raw, static_cast<zip_uint64_t>(dir), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFDIR | 0700) << 16),
            0);
  for (const char* name : {"d/f", "e/g"}) {
    ASSERT_GE(zip_file_add(raw, name, zip_source_buffer(raw, "x", 1, 0), ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(raw), 0);
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_READ), 1);
  for (const auto& [name, made, mode] : {std::tuple<const char*, const char*, mode_t>{"d/f", "d", 0700},
                                          {"e/g", "e", 0755}}) {
    ASSERT_EQ(zip.ExtractEntry(name, out.c_str()), 1) << name;
    struct stat st {};
    ASSERT_EQ(lstat((out + "/" + made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << made;
  }
}

TEST(ZipFileTest, ReplaceDeleteAndDiscard) {
  TempTree tree;
  const std::string zipPath = tree.Path("v.zip");
  const u64 t1 = DRX_AbsTimeFromTimeT(1400000001);
  const u64 t2 = DRX_AbsTimeFromTimeT(1700000003);
  DRX_ZipFile zip;
  ASSERT_EQ(zip.Create(zipPath.c_str()), 1);
  ASSERT_EQ(zip.AddData("a.txt", "one", 3, t1), 1);
  ASSERT_EQ(zip.AddData("b.txt", "bee", 3, t1), 1);
  ASSERT_EQ(zip.Close(), 1);
  ASSERT_EQ(chmod(zipPath.c_str(), 0640), 0);

  // An update that is discarded changes nothing; neither does destroying an open object.
  const std::string before = ReadAll(zipPath);
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE), 1);
  ASSERT_EQ(zip.AddData("a.txt", "changed", 7, t2), 1);
  zip.Discard();
  {
    DRX_ZipFile other;
    ASSERT_EQ(other.Open(zipPath.c_str(), DRX_ZIP_UPDATE), 1);
    ASSERT_EQ(other.DeleteEntry("b.txt"), 1);
  }
  EXPECT_EQ(ReadAll(zipPath), before);
  EXPECT_EQ(Listing(tree.Root()), std::vector<std::string>{"v.zip"});

  // Replacing keeps one entry of the name, with the new data and the new time.
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE), 1);
  ASSERT_EQ(zip.AddData("a.txt", "two", 3, t2), 1);
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 2u);
  ASSERT_EQ(zip.Close(), 1);
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_READ), 1);
  tagDRX_ZIP_ENTRY entry;
  ASSERT_EQ(zip.GetEntryInfo("a.txt", &entry), 1);
  EXPECT_EQ(entry.modificationTime, t2);
  EXPECT_EQ(Read(&zip, "a.txt"), "two");
  EXPECT_EQ(Read(&zip, "b.txt"), "bee");
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 2u);
  zip.Close();
  struct stat st {};
  ASSERT_EQ(stat(zipPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // an updated archive keeps its permissions

  // Deleting every entry leaves an empty archive, not a missing file.
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_UPDATE), 1);
  ASSERT_EQ(zip.DeleteEntry("a.txt"), 1);
  u32 error = 0;
  EXPECT_EQ(zip.DeleteEntry("a.txt", &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  ASSERT_EQ(zip.DeleteEntry("b.txt"), 1);
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 0u);
  ASSERT_EQ(zip.Close(&error), 1);
  ASSERT_EQ(zip.Open(zipPath.c_str(), DRX_ZIP_READ, &error), 1) << error;
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 0u);
  zip.Close();
  EXPECT_EQ(Listing(tree.Root()), std::vector<std::string>{"v.zip"});
}

TEST(ZipFileTest, UnsafeEntryNames) {
  struct NameCase {
    const char* name;
    int safe;
  } names[] = {
      {"a.txt", 1},        {"dir/a.txt", 1},   {"dir/", 1},          {"..a", 1},          {"a..", 1},
      {"", 0},             {"/etc/passwd", 0}, {"\\x", 0},           {"C:x", 0},          {"c:\\x", 0},
      {"..", 0},           {"../x", 0},        {"a/../../x", 0},     {"a\\..\\x", 0},     {"a/..", 0},
      {"./a", 0},          {"a//b", 0},        {"a/./b", 0},
  };
  for (const NameCase& c : names) EXPECT_EQ(DRX_IsSafeZipEntryName(c.name), c.safe) << "\"" << c.name << "\"";

  TempTree tree;
  // Our writer never makes such names.
  DRX_ZipFile zip;
  u32 error = 0;
  ASSERT_EQ(zip.Create(tree.Path("w.zip").c_str()), 1);
  EXPECT_EQ(zip.AddData("../x", "x", 1, 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_ZIP_UNSAFE_NAME);
  EXPECT_EQ(zip.AddData("dir/", "x", 1, 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_ZIP_UNSAFE_NAME);
  zip.Discard();

  // Archives from elsewhere may hold them: extraction refuses each and writes nothing.
  const std::string evil = tree.Path("evil.zip");
  WriteRawArchive(evil, {{"../escaped.txt", "x"},
                         {"/tmp/absolute.txt", "x"},
                         {"sub/../../escaped2.txt", "x"},
                         {"link/through.txt", "x"},
                         {"fine/ok.txt", "ok"}});
  const std::string into = tree.Dir("into/deeper");
  const std::string outside = tree.Dir("outside");
  tree.Link("into/deeper/link", outside);
  ASSERT_EQ(zip.Open(evil.c_str(), DRX_ZIP_READ, &error), 1);
  for (const char* name : {"../escaped.txt", "/tmp/absolute.txt", "sub/../../escaped2.txt"}) {
    EXPECT_EQ(zip.ExtractEntry(name, into.c_str(), &error), 0) << name;
    EXPECT_EQ(error, DRX_ERR_ZIP_UNSAFE_NAME) << name;
  }
  EXPECT_EQ(zip.ExtractEntry("link/through.txt", into.c_str(), &error), 0);  // a link in the way
  EXPECT_NE(error, 0u);
  EXPECT_EQ(zip.ExtractEntry("fine/ok.txt", into.c_str(), &error), 1);
  zip.Close();
  EXPECT_FALSE(fs::exists(tree.Path("into/escaped.txt")));
  EXPECT_FALSE(fs::exists(tree.Path("escaped2.txt")));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(ReadAll(into + "/fine/ok.txt"), "ok");
}

TEST(ZipFileTest, DamagedArchivesAreRefusedCleanly) {
  TempTree tree;
  const std::string data = Noise(100000);
  const std::string good = tree.Path("good.zip");
  {
    DRX_ZipFile stored(0);  // stored: a flipped byte lands in the data itself
    ASSERT_EQ(stored.Create(good.c_str()), 1);
    ASSERT_EQ(stored.AddData("data.bin", data.data(), data.size(), 0), 1);
    ASSERT_EQ(stored.Close(), 1);
  }
  const std::string bytes = ReadAll(good);
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x55;
  const std::string corrupt = tree.File("corrupt.zip", flipped);
  const std::string cut = tree.File("cut.zip", bytes.substr(0, bytes.size() / 2));
  const std::string garbage = tree.File("garbage.zip", Noise(5000, 1));
  const std::string empty = tree.File("empty.zip");
  const std::string link = tree.Link("link.zip", good);

  DRX_ZipFile zip;
  u32 error = 0;
  for (const std::string& path : {cut, garbage, empty}) {
    for (u32 mode : {static_cast<u32>(DRX_ZIP_READ), static_cast<u32>(DRX_ZIP_UPDATE)}) {
      EXPECT_EQ(zip.Open(path.c_str(), mode, &error), 0) << path;
      EXPECT_EQ(error, DRX_ERR_ZIP_DAMAGED) << path;
      EXPECT_EQ(zip.IsOpen(), 0);
    }
  }
  EXPECT_EQ(zip.Open(link.c_str(), DRX_ZIP_READ, &error), 0);  // never through a link
  EXPECT_EQ(zip.Open(tree.Path("none.zip").c_str(), DRX_ZIP_READ, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);

  ASSERT_EQ(zip.Open(corrupt.c_str(), DRX_ZIP_READ, &error), 1);
  std::string out = "untouched";
  EXPECT_EQ(zip.ReadEntry("data.bin", &out, 1u << 20, &error), 0);
  EXPECT_EQ(error, DRX_ERR_ZIP_DAMAGED);
  EXPECT_EQ(out, "untouched");
  const std::string into = tree.Dir("into");
  EXPECT_EQ(zip.ExtractEntry("data.bin", into.c_str(), &error), 0);
  EXPECT_EQ(error, DRX_ERR_ZIP_DAMAGED);
  EXPECT_TRUE(fs::is_empty(into));  // neither the file nor its staged copy
  zip.Close();
  EXPECT_EQ(Listing(tree.Root()), (std::vector<std::string>{"corrupt.zip", "cut.zip", "empty.zip", "garbage.zip",
                                                             "good.zip", "into", "link.zip"}));
}

TEST(ZipFileTest, CreateRefusesWhatCannotBecomeAnArchive) {
  TempTree tree;
  DRX_ZipFile zip;
  u32 error = 0;
  EXPECT_EQ(zip.Create(tree.Dir("adir").c_str(), &error), 0);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(zip.Create(tree.Path("missing/x.zip").c_str(), &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(zip.Create("", &error), 0);
  EXPECT_EQ(zip.SetCompressionLevel(10), 0);

  // A source that is a link or no regular file is not added.
  const std::string file = tree.File("f.txt", "f");
  const std::string link = tree.Link("l.txt", file);
  ASSERT_EQ(zip.Create(tree.Path("x.zip").c_str(), &error), 1);
  EXPECT_EQ(zip.AddFile(link.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &error), 0);
  EXPECT_EQ(zip.AddFile(tree.Path("adir").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &error), 0);
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 0u);
  // An archive closed with nothing in it is still written (and is an archive).
  ASSERT_EQ(zip.Close(&error), 1);
  ASSERT_EQ(zip.Open(tree.Path("x.zip").c_str(), DRX_ZIP_READ, &error), 1);
  EXPECT_EQ(zip.GetTotalItemsInZipFile(), 0u);
  zip.Close();
}

}  // namespace
