// The local sync words: the run options on a command in this process, and the built program on
// temporary trees and its own data root (sync, its refusals, -mode, -execute, -batch_execute
// with XML command files, -preview and -sync -preview, the process log and preview reports,
// the error notification of a run sent before the program ends, special files left alone).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "corvantile.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libbase/drx_dirsignature.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libbase/testing/lock_holder.h"
#include "libbase/testing/smtp_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;

// ---- run options, in this process ----

// The application object with a parsed command line and a one-pair command ("/a" to "/b").
class RunOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.IsValid());
    command_ = std::make_unique<DRX_SyncCommand>(app_.GetUserConfig());
    ASSERT_EQ(command_->AddSyncPair("/a", "/b", 0, nullptr), 1);
    // Every flag up to DFPC, verification by MD5: the run keeps some and drops the others.
    command_->SetCopyMetaData(0x7FFFFF);
    command_->SetCopyVerifyMode(2);
  }
  // Parses the arguments and applies them to the command (the fixture's by default); the
  // messages printed go to *out.
  int Apply(std::vector<std::string> args, std::string* out = nullptr, DRX_SyncCommand* command = nullptr) {
    args.insert(args.begin(), "corvantile");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int parsed = app_.ParseCommandLine(static_cast<int>(args.size()), argv.data());
    const int result = parsed ? app_.ApplyRunOptions(command != nullptr ? command : command_.get()) : -1;
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return result;
  }
  u32 PairMode() {
    DRX_SyncPair* pair = nullptr;
    return command_->GetFirstPair(&pair) && pair != nullptr ? pair->GetSyncMode() : DRX_INVALID_ID;
  }

  DRX_Corvantile app_;
  std::unique_ptr<DRX_SyncCommand> command_;
};

constexpr u32 kDefault = 0xDEFA017u;  // expected: the value a new command has

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  u32 (*read)(DRX_SyncCommand*);
  u32 expected;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

u32 Streams(DRX_SyncCommand* c) { return c->GetStreamCount(); }
u32 ScanMode(DRX_SyncCommand* c) { return c->GetScanMode(); }
u32 ScanThreads(DRX_SyncCommand* c) { return c->GetScanThreads(); }
u32 CopyFlags(DRX_SyncCommand* c) { return c->GetCopyMetaData(); }
u32 VerifyMode(DRX_SyncCommand* c) { return c->GetCopyVerifyMode(); }
template <u32 Flag>
u32 Has(DRX_SyncCommand* c) {
  return (c->GetCopyMetaData() & Flag) != 0 ? 1 : 0;
}
u32 PerfAndDelay(DRX_SyncCommand* c) { return c->GetPerfMode() * 100 + c->GetFileDelay(); }
u32 Filter(DRX_SyncCommand* c) { return c->GetUseFilter() && std::string(c->GetFileFilter()) == "*.txt" ? 1 : 0; }

class RunOptionValues : public RunOptions, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(RunOptionValues, AreAppliedClampedOrIgnored) {
  const OptionCase& c = GetParam();
  DRX_SyncCommand fresh(app_.GetUserConfig());
  const u32 expected = c.expected == kDefault ? c.read(&fresh) : c.expected;
  std::string out;
  ASSERT_EQ(Apply(c.args, &out), 1);
  EXPECT_EQ(c.read(command_.get()), expected);
  EXPECT_EQ(out, "");  // none of these prints anything
}

const OptionCase kOptionCases[] = {
    {"StreamsZero", {"-streams", "0"}, Streams, 1},
    {"StreamsAboveSixteen", {"-streams", "17"}, Streams, 1},
    {"StreamsNegative", {"-streams", "-3"}, Streams, 1},
    {"StreamsNotANumber", {"-streams", "many"}, Streams, 1},
    {"StreamsSixteen", {"-streams", "16"}, Streams, 16},
    {"StreamsEight", {"-streams", "8"}, Streams, 8},
    {"ScanModeParallel", {"-scan_mode", "1"}, ScanMode, 1},
    {"ScanModeTwoIgnored", {"-scan_mode", "2"}, ScanMode, kDefault},
    {"ScanThreadsFour", {"-scan_threads", "4"}, ScanThreads, 4},
    {"ScanThreads64", {"-scan_threads", "64"}, ScanThreads, 64},
    {"ScanThreads65Ignored", {"-scan_threads", "65"}, ScanThreads, kDefault},
    {"ScanThreadsZeroIgnored", {"-scan_threads", "0"}, ScanThreads, kDefault},
    {"PerfMediumSetsDelays", {"-perf", "medium"}, PerfAndDelay, 105},
    {"PerfLow", {"-perf", "LOW"}, PerfAndDelay, 250},
    {"Filter", {"-filter", "*.txt"}, Filter, 1},
    // The copy flags of a run: ATTR, the command's NDS, NDD, ABNS, ABND and VERIFY (with its
    // verify mode), plus what the options ask for; the command's other flags are dropped.
    {"KeepsNDS", {}, Has<DRX_COPY_FLAG_NDS>, 1},
    {"KeepsNDD", {"-streams", "2"}, Has<DRX_COPY_FLAG_NDD>, 1},
    {"KeepsABNS", {}, Has<DRX_COPY_FLAG_ABORT_NO_SOURCE>, 1},
    {"KeepsABND", {"-DACL"}, Has<DRX_COPY_FLAG_ABORT_NO_DEST>, 1},
    {"KeepsVERIFY", {}, Has<DRX_COPY_FLAG_VERIFY>, 1},
    {"CopyFlagsDropTheOthers", {"-streams", "2"}, CopyFlags, 0x1 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x80},
    {"CopyFlagsSecurity", {"-DACL", "-SACL", "-OWNER"}, CopyFlags, 0x1 | 0x8 | 0x20 | 0x2 | 0x1E080},
    {"VerifyModeOfTheCommandKept", {"-streams", "2"}, VerifyMode, 2},
    {"VerifyKnown", {"-verify", "blake2b"}, CopyFlags, 0x1E081},
    {"VerifyKnownMode", {"-verify", "BLAKE2B"}, VerifyMode, 6},
    {"VerifyUnknownKeepsTheCommands", {"-verify", "CRC"}, CopyFlags, 0x1E081},
    {"VerifyUnknownKeepsTheCommandsMode", {"-verify", "CRC"}, VerifyMode, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, RunOptionValues, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// A command without the kept flags runs with ATTR and what the options add: verification
// only when -verify names a kind.
TEST_F(RunOptions, ACommandWithoutGuardsGetsAttrAndWhatTheOptionsAdd) {
  DRX_SyncCommand plain(app_.GetUserConfig());
  ASSERT_EQ(plain.AddSyncPair("/a", "/b", 0, nullptr), 1);
  plain.SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_TIME | DRX_COPY_FLAG_PSF);
  ASSERT_EQ(Apply({"-verify", "CRC"}, nullptr, &plain), 1);
  EXPECT_EQ(plain.GetCopyMetaData(), DRX_COPY_FLAG_ATTR);
  ASSERT_EQ(Apply({"-verify", "sha1", "-OWNER"}, nullptr, &plain), 1);
  EXPECT_EQ(plain.GetCopyMetaData(), DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_VERIFY | DRX_COPY_FLAG_OWNER);
  EXPECT_EQ(plain.GetCopyVerifyMode(), 1u);
}

TEST_F(RunOptions, ModeIsUpperCasedAndSetOnTheFirstPairOnly) {
  ASSERT_EQ(command_->AddSyncPair("/c", "/d", 0, nullptr), 1);
  ASSERT_EQ(Apply({"-mode", "sta"}), 1);
  EXPECT_EQ(PairMode(), 4u);
  EXPECT_EQ(command_->GetPair(1)->GetSyncMode(), 0u);
  ASSERT_EQ(Apply({"-mode", "SuD"}), 1);
  EXPECT_EQ(PairMode(), 1u);
  // The keywords of the same five modes, as the usage text shows them, are taken too.
  ASSERT_EQ(Apply({"-mode", "sync-two-way"}), 1);
  EXPECT_EQ(PairMode(), 3u);
  ASSERT_EQ(Apply({"-mode", "SYNC-ACC-DEST"}), 1);
  EXPECT_EQ(PairMode(), 2u);
}

// What the refusals of -mode and -perf add: the values they take.
const std::string kModes =
    " (accepted: SD, SUD, SAD, STW, STA, SYNC-DEST, SYNC-UPDATE-DEST, SYNC-ACC-DEST, SYNC-TWO-WAY, SYNC-TWO-WAY-ACC)\n";
const std::string kPerfModes = " (accepted: FULL, MEDIUM, LOW)\n";

TEST_F(RunOptions, InvalidOptionsPrintTheirMessageAndStop) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-mode"}, "File synchronization mode is missing\n"},
      {{"-mode", "SYNC-DEST-ZIP"}, "The specified file synchronization mode is invalid." + kModes},
      {{"-perf"}, "Performance mode is missing\n"},
      {{"-perf", "fast"}, "The specified performance mode is invalid." + kPerfModes},
      {{"-filter"}, "File filter is missing\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Apply(c.args, &out), 0) << c.message;
    EXPECT_EQ(out, c.message);
  }
  // The options before the invalid one stay applied; those after it are not reached.
  std::string out;
  EXPECT_EQ(Apply({"-mode", "stw", "-perf", "x", "-streams", "9"}, &out), 0);
  EXPECT_EQ(PairMode(), 3u);
  EXPECT_NE(command_->GetStreamCount(), 9u);

  DRX_SyncCommand empty(app_.GetUserConfig());
  EXPECT_EQ(Apply({"-mode", "sd"}, &out, &empty), 0);
  EXPECT_EQ(out, "No source and destination directories defined.\n");
}

// ---- the program on temporary trees ----

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;
using corvantile_test::ScopedHome;
using corvantile_test::Capture;
using corvantile_test::Configurations;
using corvantile_test::LoadConfigurations;

class LocalWords : public ::testing::Test {
 protected:
  void SetUp() override {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
    WriteFile(src_ / "a.txt", "alpha");
    WriteFile(src_ / "sub" / "b.txt", "bravo bravo");
    WriteFile(src_ / "sub" / "deeper" / "c.bin", std::string(70000, 'c'));
  }
  Result Run(const std::vector<std::string>& args) { return corvantile_test::RunProgram(args, dir_.string()); }

  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // "" when the trees hold the same entries with the same content, else the first difference.
  static std::string TreeDifference(const fs::path& a, const fs::path& b) {
    DRX_DirSignature signature(0, 0);
    std::string difference;
    if (signature.CompareDirectories(a.c_str(), b.c_str(), &difference)) return "";
    return difference.empty() ? "cannot compare" : difference;
  }

  // The signature of a tree (names, kinds, sizes, times, content); "" when it cannot be made.
  static std::string Signature(const fs::path& root) {
    DRX_DirSignature signature(1, 1);
    std::string hex;
    return signature.CalcSignature(root.c_str(), &hex) ? hex : std::string();
  }

  // Stores a command of that name from the source (or `source`) to the destination (or
  // `dest`) in sync mode `mode` in the user configuration of the data root; `edit` changes
  // the configuration and the command first.
  void StoreCommand(const char* name) { StoreCommand(name, src_, {}, 0, nullptr); }
  void StoreCommand(const char* name, const fs::path& source, const fs::path& dest, u32 mode,
                    const std::function<void(KRL_ConfigUser*, DRX_SyncCommand*)>& edit) {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncCommand command(c->user.get());
    ASSERT_EQ(command.SetName(name), 1);
    ASSERT_EQ(command.AddSyncPair(source.c_str(), (dest.empty() ? dst_ : dest).c_str(), mode, nullptr), 1);
    if (edit) edit(c->user.get(), &command);
    u32 id = 0;
    ASSERT_EQ(c->user->GetCommandList()->AddCommand(&command, &id), 1);
    u32 error = 0;
    ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
  }

  // The files directly in a directory.
  static std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) found.push_back(entry.path());
    }
    return found;
  }

  krl_test::DataRoot data_{"localwords"};
  const fs::path dir_ = data_.Dir();
  const fs::path root_ = data_.Root();
  const fs::path src_ = dir_ / "src";
  const fs::path dst_ = dir_ / "dst";
};

TEST_F(LocalWords, SyncMirrorsATreeAndKeepsItMirrored) {
  Result r = Run({"-sync", "-source", src_.string(), "-dest", dst_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(TreeDifference(src_, dst_), "");
  EXPECT_TRUE(Contains(r.out, "Status                         - Operation Successfully Completed\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Sync Files                     - 3\n")) << r.out;
  EXPECT_EQ(r.out.find_first_of("\b\r"), std::string::npos);  // not a terminal: no progress animation
  EXPECT_EQ(r.err, "") << "a first run on a fresh data root reports nothing";

  // Changed, added and deleted files, a relative source path and several streams.
  // Times are compared in whole seconds: the changed file gets a time an hour away.
  WriteFile(src_ / "a.txt", "alpha changed");
  fs::last_write_time(src_ / "a.txt", fs::last_write_time(src_ / "a.txt") - std::chrono::hours(1));
  WriteFile(src_ / "new" / "d.txt", "delta");
  fs::remove(src_ / "sub" / "b.txt");
  WriteFile(dst_ / "only_in_dest.txt", "stale");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  r = Run({"-sync", "-source", "src", "-dest", dst_.string(), "-streams", "4", "-scan_mode", "1", "-scan_threads",
           "3"});
  fs::current_path(cwd);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(TreeDifference(src_, dst_), "");
}

TEST_F(LocalWords, RefusalsPrintTheirMessageAndChangeNothing) {
  const std::string src = src_.string();
  const std::string dst = dst_.string();
  const std::string absent = (dir_ / "absent").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-sync", "-dest", dst}, "Source directory name is missing.\n"},
      {{"-sync", "-source", "-dest", dst}, "Source directory name is missing.\n"},
      {{"-sync", "-source", absent, "-dest", dst}, "The specified source directory does not exist - " + absent + "\n"},
      {{"-sync", "-source", src}, "Destination directory name is missing.\n"},
      {{"-sync", "-source", src, "-dest", dst, "-mode", "xyz"}, "The specified file synchronization mode is invalid." + kModes},
      {{"-sync", "-source", src, "-dest", dst, "-perf", "turbo"}, "The specified performance mode is invalid." + kPerfModes},
      {{"-sync", "-source", src, "-dest", dst, "-filter"}, "File filter is missing\n"},
      {{"-preview", "-source", absent, "-dest", dst}, "The specified source directory does not exist - " + absent + "\n"},
      {{"-execute"}, "Sync command name is missing.\n"},
      {{"-batch_execute"}, "Please, specify a directory with one or more XML file synchronization commands.\n"},
      {{"-batch_execute", absent}, "The specified directory does not exist.\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(AfterBanner(r.out), c.message);
    EXPECT_FALSE(fs::exists(dst_)) << c.message;
  }
}

// Every local run applies the pair check before anything runs: one directory given as source
// and destination (as written, or with a trailing "/", "." or "..") prints the check's message
// and the word fails. One directory under two names (a link to it, a bind mount of it) passes
// that check of the paths; the engine refuses the run at its start with the same message (an
// error report) and nothing is written, not even the zip archives of a zip mode.
TEST_F(LocalWords, APairWhoseDirectoriesAreOnePathRunsNothing) {
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Same", src_, src_ / ".", 0, nullptr));
  const fs::path link = dir_ / "srclink";
  fs::create_directory_symlink(src_, link);
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Linked", src_, link, DRX_SYNC_MODE_DEST_ZIP, nullptr));
  const fs::path bound = dir_ / "bound";
  fs::create_directories(bound);
  const fs::path batch = dir_ / "batch";
  fs::create_directories(batch);
  {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncCommand xml(c->user.get());
    ASSERT_EQ(xml.SetName("Same Xml"), 1);
    ASSERT_EQ(xml.AddSyncPair(src_.c_str(), (src_ / "sub" / "..").c_str(), 0, nullptr), 1);
    ASSERT_EQ(xml.ExportXml(&c->config, (batch / "same.xml").c_str()), 1);
  }
  const std::string src = src_.string();
  const std::string identical = "The source and destination directories are identical";
  // A program run in a mount namespace of its own in which `bound` shows the source: the
  // mount goes with the namespace whatever happens.
  const std::vector<std::string> inBindMount = {
      "--mount", "--propagation", "private", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
      "sh", src, bound.string()};
  const bool canBind =
      geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
      corvantile_test::FinishProgram(corvantile_test::StartProgram(
                                         [&] {
                                           std::vector<std::string> probe = inBindMount;
                                           probe.push_back("/bin/true");
                                           return probe;
                                         }(),
                                         dir_.string(), "/usr/bin/unshare"))
              .exitCode == 0;
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string reported;  // in the error reports: the engine's refusal at the start
    bool bindMount = false;
  } cases[] = {
      {{"-sync", "-source", src, "-dest", src + "/"}, identical + "\n", ""},
      {{"-sync", "-source", src + "/./sub/..", "-dest", src}, identical + "\n", ""},
      {{"-preview", "-source", src, "-dest", src + "/"}, identical + "\n", ""},
      {{"-execute", "Same"}, identical + " - Same\n", ""},
      {{"-batch_execute", batch.string()},
       "Executing Command: " + (batch / "same.xml").string() + "\n\n" + identical + " - Same Xml\n", ""},
      {{"-sync", "-source", src, "-dest", link.string()}, "", identical + " - " + src},
      {{"-preview", "-source", link.string(), "-dest", src}, "", identical + " - " + link.string()},
      {{"-execute", "Linked"}, "", identical + " - " + src},
      {{"-sync", "-source", src, "-dest", bound.string()}, "", identical + " - " + src, true},
  };
  const std::string before = Signature(src_);
  ASSERT_FALSE(before.empty());
  for (const auto& c : cases) {
    if (c.bindMount && !canBind) continue;
    std::vector<std::string> args = c.args;
    if (c.bindMount) {
      args.insert(args.begin(), inBindMount.begin(), inBindMount.end());
      args.insert(args.begin() + static_cast<long>(inBindMount.size()), CORVANTILE_PROGRAM);
    }
    const Result r = c.bindMount ? corvantile_test::FinishProgram(
                                       corvantile_test::StartProgram(args, dir_.string(), "/usr/bin/unshare"))
                                 : Run(args);
    SCOPED_TRACE(args[args.size() - c.args.size()] + " " + args.back());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(AfterBanner(r.out), c.out);
    if (!c.reported.empty()) {
      EXPECT_TRUE(Contains(r.err, c.reported)) << r.err;
    }
    EXPECT_EQ(Signature(src_), before);
  }
  EXPECT_TRUE(fs::is_empty(bound)) << "the bind mount outlived its namespace";
  if (!canBind) GTEST_SKIP() << "the bind-mount row needs root, unshare and mount --bind; the other rows ran";
}

TEST_F(LocalWords, UnknownOptionWordsRefuseTheCommandLineBeforeAnythingRuns) {
  // A mirror would delete this file: none of these command lines may run.
  WriteFile(dst_ / "only_in_dest.txt", "kept");
  const std::string src = src_.string();
  const std::string dst = dst_.string();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-sync", "-source", src, "-dest", dst, "-Mode", "SAD"}, "Unknown option - -Mode\n"},
      {{"-sync", "-source", src, "-dest", dst, "-mdoe", "SAD"}, "Unknown option - -mdoe\n"},
      {{"-sync", "-source", src, "-dest", dst, "-dacl"}, "Unknown option - -dacl\n"},
      {{"-sync", "-source", src, "-dest", dst, "--mode", "SAD"}, "Unknown option - --mode\n"},
      {{"--sync", "-source", src, "-dest", dst}, "Unknown option - --sync\n"},
      {{"-sync", "-source", src, "-dest", dst, "-mo.de", "SAD"}, "Unknown option - -mo.de\n"},
      {{"-sync", "-source", src, "-dest", dst, "-Mode=SAD"}, "Unknown option - -Mode\n"},
      // After valid words, and before the command word.
      {{"-sync", "-source", src, "-dest", dst, "-streams", "2", "-DACL", "-nonsense"}, "Unknown option - -nonsense\n"},
      {{"-mdoe", "SAD", "-sync", "-source", src, "-dest", dst}, "Unknown option - -mdoe\n"},
      // A word that takes no value is given one.
      {{"-sync", "-source", src, "-dest", dst, "-DACL=yes"}, "The option -DACL takes no value.\n"},
      {{"-sync", "-source", src, "-dest", dst, "-preview", "yes"}, "Unexpected command line argument - yes\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(AfterBanner(r.out), c.message + DRX_BuildUsageText());
    EXPECT_EQ(r.err, "") << c.message;
    EXPECT_EQ(drx_test::ReadAll(dst_ / "only_in_dest.txt"), "kept") << c.message;
    EXPECT_FALSE(fs::exists(dst_ / "a.txt")) << c.message;
  }
  // The same line with the word spelled right runs: mode SAD keeps the destination's file.
  const Result r = Run({"-sync", "-source", src, "-dest", dst, "-mode", "SAD"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(drx_test::ReadAll(dst_ / "a.txt"), "alpha");
  EXPECT_EQ(drx_test::ReadAll(dst_ / "only_in_dest.txt"), "kept");
}

TEST_F(LocalWords, ADestinationThatIsAFileFailsTheRunWithTheCause) {
  WriteFile(dst_, "a file, not a directory");
  const Result r = Run({"-sync", "-source", src_.string(), "-dest", dst_.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Operation Failed")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot Parse Directory (Not a directory.)")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Access is denied")) << r.out;
  EXPECT_EQ(drx_test::ReadAll(dst_), "a file, not a directory");
}

// A tree holding a fifo and an agent's socket synchronizes successfully (exit 0) with one
// warning, and neither is copied. The rules around them stay: a special file where the
// source has a file is an error in a mode that does not replace it, and a directory a mirror
// would delete stays, without error, while it holds one.
TEST_F(LocalWords, SpecialFilesAreLeftAloneWithOneWarning) {
  ASSERT_EQ(mkfifo((src_ / "fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (src_ / "sub" / "agent.sock").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path) << socketPath;
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  WriteFile(dst_ / "gone" / "g.txt", "a mirror deletes me");
  ASSERT_EQ(mkfifo((dst_ / "gone" / "kept").c_str(), 0600), 0);
  auto warnings = [](const Result& r) {
    const std::string all = r.out + r.err;
    size_t count = 0;
    for (size_t at = all.find("special files are not synchronized"); at != std::string::npos;
         at = all.find("special files are not synchronized", at + 1)) {
      ++count;
    }
    return count;
  };

  Result r = Run({"-sync", "-source", src_.string(), "-dest", dst_.string()});
  close(sock);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Status                         - Operation Successfully Completed\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Sync Files                     - 4\n")) << r.out;  // 3 copied, 1 deleted
  EXPECT_EQ(warnings(r), 1u) << r.out << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ / "fifo")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ / "sub" / "agent.sock")));
  EXPECT_EQ(drx_test::ReadAll(dst_ / "sub" / "b.txt"), "bravo bravo");
  EXPECT_FALSE(fs::exists(dst_ / "gone" / "g.txt"));
  EXPECT_TRUE(fs::is_fifo(dst_ / "gone" / "kept"));

  // A special file in the way of a file the update mode would copy: that file is an error.
  WriteFile(src_ / "new.txt", "new");
  ASSERT_EQ(mkfifo((dst_ / "new.txt").c_str(), 0600), 0);
  r = Run({"-sync", "-source", src_.string(), "-dest", dst_.string(), "-mode", "SUD"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Operation Completed With Errors")) << r.out;
  EXPECT_TRUE(Contains(r.out, "a special file of the same name is in the destination")) << r.out;
  EXPECT_TRUE(fs::is_fifo(dst_ / "new.txt"));
}

TEST_F(LocalWords, ModeStaAccumulatesBothWays) {
  WriteFile(dst_ / "only_in_dest.txt", "kept");
  const Result r = Run({"-sync", "-source", src_.string(), "-dest", dst_.string(), "-mode", "sta"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Sync mode 4 copies the destination's file to the source instead of deleting it.
  EXPECT_EQ(drx_test::ReadAll(src_ / "only_in_dest.txt"), "kept");
  EXPECT_EQ(TreeDifference(src_, dst_), "");
}

TEST_F(LocalWords, ExecuteRunsAStoredCommandByItsExactName) {
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Mirror Docs"));
  Result r = Run({"-execute", "mirror docs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.out), "Invalid sync command name - mirror docs\n");
  EXPECT_FALSE(fs::exists(dst_));

  r = Run({"-execute", "Mirror Docs"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(TreeDifference(src_, dst_), "");
}

// Mail on to the test server, from "corvantile@example.com"; every other mail option as it is.
void UseMailServer(KRL_ConfigUser* user, const drx_test::SmtpTestServer& server) {
  user->SetEnableEmail(1);
  user->SetEmailServer(server.Host().c_str());
  user->SetEmailServerPort(server.Port());
  user->SetEmailAddress("corvantile@example.com");
}

// The body of the one mail the server received, after its recipient ("ops@example.com") and
// subject were checked; empty, with a failure, when there was not exactly one single-part mail.
std::string OnlyMailBody(const drx_test::SmtpTestServer& server, const Result& r, const std::string& subject) {
  const std::vector<std::string> messages = server.Messages();
  if (messages.size() != 1u) {
    ADD_FAILURE() << messages.size() << " mails\n" << r.out << r.err << server.Log();
    return "";
  }
  drx_test::ParsedMail mail = drx_test::ParseMail(messages[0]);
  EXPECT_EQ(mail.headers["to"], "ops@example.com");
  EXPECT_EQ(drx_test::DecodeHeaderWords(mail.headers["subject"]), subject);
  if (mail.parts.size() != 1u) {
    ADD_FAILURE() << mail.raw;
    return "";
  }
  return mail.parts[0].body;
}

TEST_F(LocalWords, ExecuteSendsTheErrorNotificationOfItsRunBeforeItEnds) {
  drx_test::SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  // A file of the destination stands where the source has a directory: the accumulating
  // run cannot make it, so it ends with an error.
  WriteFile(dst_ / "sub", "in the way");
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Docs", src_, {}, 2, [&](KRL_ConfigUser* user, DRX_SyncCommand* command) {
    UseMailServer(user, server);
    user->SetEmailLogin(0);
    ASSERT_TRUE(user->SetAdvancedOption("Send Verbose Error Notifications", 1));
    command->SetSendErrorNotifications(1);
    ASSERT_EQ(command->SetErrorNotificationsAddress("ops@example.com"), 1);
  }));

  // The run ended with errors: exit code 1, after the mail went out.
  const Result r = Run({"-execute", "Docs"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string body = OnlyMailBody(server, r, "Corvantile Notification: Docs - Operation Completed With Errors");
  EXPECT_TRUE(Contains(body, "<td class='fname'>Sync Errors:</td><td class='fvalue'>")) << body;
}

// The text of a summary row of the error mail's HTML body ("Start Time:" and so on).
std::string SummaryValue(const std::string& body, const std::string& label) {
  const std::string head = "<td class='fname'>" + label + "</td><td class='fvalue'>";
  const size_t at = body.find(head);
  if (at == std::string::npos) return "";
  const size_t from = at + head.size();
  return body.substr(from, body.find("</td>", from) - from);
}

// The mail options as a fresh install has them, pointed at a local server without TLS that
// asks for a login (as the web's e-mail form sets an account): a run whose source is missing
// is refused at its start, and that is a failed run - one error mail, without the verbose
// option, whose start and stop time are the time of the attempt.
TEST_F(LocalWords, ARefusedStartMailsItsErrorWithTheTimeOfTheAttempt) {
  drx_test::SmtpServerOptions options;
  options.user = "mailer";
  options.password = "Sekr3t-pw";
  drx_test::SmtpTestServer server(options);
  ASSERT_TRUE(server.Ready());
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Docs", dir_ / "missing", {}, 0, [&](KRL_ConfigUser* user, DRX_SyncCommand*) {
    UseMailServer(user, server);
    user->SetEmailAccount("mailer");
    user->SetEmailPassword("Sekr3t-pw");
    user->SetSendErrorNotifications(1);
    user->SetErrorNotificationsAddress("ops@example.com");
  }));

  const std::string before = DRX_FormatAbsTime(DRX_GetAbsTime());
  const Result r = Run({"-execute", "Docs"});
  const std::string after = DRX_FormatAbsTime(DRX_GetAbsTime());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string body = OnlyMailBody(server, r, "Corvantile Notification: Docs - Cannot Start Sync Operation");
  ASSERT_FALSE(body.empty());
  // Local "YYYY/MM/DD HH:MM:SS" texts order as the times do.
  const std::string start = SummaryValue(body, "Start Time:");
  EXPECT_GE(start, before) << body;
  EXPECT_LE(start, after) << body;
  EXPECT_EQ(SummaryValue(body, "Stop Time:"), start) << body;
  EXPECT_NE(body.find("Source directory does not exist."), std::string::npos) << body;
}

// Every run the utility refuses before the engine starts it (a missing source, one directory
// as source and destination, a command without pairs) is a refused start as the engine's own:
// with "Send Error Notifications" on (and not the verbose option) each sends one error mail,
// and the word fails as before (a batch's other run still goes, and mails nothing). A -sync
// run has no command name: its mail and its reports name it by its directories. Each saves
// the process log asked for, holding the refusal; so does a run that another run keeps out of
// its destination, which mails nothing (it was only kept out).
TEST_F(LocalWords, RunsRefusedBeforeTheEngineMailTheirError) {
  drx_test::SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Eq6", src_, src_.string() + "/", 0, [&](KRL_ConfigUser* user, DRX_SyncCommand*) {
    UseMailServer(user, server);
    user->SetEmailLogin(0);
    user->SetSendErrorNotifications(1);
    user->SetErrorNotificationsAddress("ops@example.com");
  }));
  const fs::path batch = dir_ / "batch";
  fs::create_directories(batch);
  {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncCommand empty(c->user.get());
    ASSERT_EQ(empty.SetName("Empty"), 1);
    u32 id = 0;
    ASSERT_EQ(c->user->GetCommandList()->AddCommand(&empty, &id), 1);
    u32 error = 0;
    ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
    DRX_SyncCommand xml(c->user.get());
    ASSERT_EQ(xml.SetName("Eq6 Xml"), 1);
    ASSERT_EQ(xml.AddSyncPair(src_.c_str(), (src_.string() + "/").c_str(), 0, nullptr), 1);
    ASSERT_EQ(xml.ExportXml(&c->config, (batch / "same.xml").c_str()), 1);
    // The batch's other run goes, and mails nothing.
    DRX_SyncCommand good(c->user.get());
    ASSERT_EQ(good.SetName("Good Xml"), 1);
    ASSERT_EQ(good.AddSyncPair(src_.c_str(), (dir_ / "copied").c_str(), 0, nullptr), 1);
    ASSERT_EQ(good.ExportXml(&c->config, (batch / "good.xml").c_str()), 1);
  }
  const std::string src = src_.string();
  const std::string dst = dst_.string();
  const std::string absent = (dir_ / "absent").string();
  const std::string identical = "The source and destination directories are identical";
  const std::string link = (dir_ / "link").string();
  fs::create_directory_symlink(src_, link);
  const std::string held = (dir_ / "held").string();
  fs::create_directories(held);
  drx_test::ScopedRunLockDir lockDir((dir_ / "locks").string());
  drx_test::LockHolder holder({{held, true}}, drx_test::LockHolder::As::kRoot);
  ASSERT_NE(holder.Pid(), 0);
  const struct {
    std::vector<std::string> args;
    std::string run;  // what the mail calls the run; empty: no mail
    std::string reason;
  } cases[] = {
      {{"-sync", "-source", absent, "-dest", dst}, absent + " -> " + dst, "Source directory does not exist."},
      {{"-sync", "-source", src, "-dest", src + "/"}, src + " -> " + src, identical},
      // One directory through a link: the engine refuses it at the start.
      {{"-sync", "-source", src, "-dest", link}, src + " -> " + link, identical},
      {{"-execute", "Eq6"}, "Eq6", identical},
      {{"-batch_execute", batch.string()}, "Eq6 Xml", identical},
      {{"-execute", "Empty", "-mode", "sd"}, "Empty", "Source and destination directories are not specified."},
      {{"-sync", "-source", src, "-dest", held}, "", "Cannot Lock Directory (Another run is writing this directory.)"},
  };
  size_t mails = 0;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.run);
    const std::string log = (dir_ / ("process_log_" + std::to_string(++row) + ".txt")).string();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-save_process_log", "-file", log, "-format", "TEXT"});
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "File Synchronization Process Log Saved To:\n\n" + log + "\n")) << r.out;
    EXPECT_TRUE(Contains(drx_test::ReadAll(log), c.reason)) << drx_test::ReadAll(log);
    const std::vector<std::string> messages = server.Messages();
    if (c.run.empty()) {
      EXPECT_TRUE(Contains(r.out, "Sync command is already running - " + held + "\n")) << r.out;
      EXPECT_EQ(messages.size(), mails) << server.Log();
      continue;
    }
    ASSERT_EQ(messages.size(), mails + 1) << r.out << r.err << server.Log();
    mails = messages.size();
    drx_test::ParsedMail mail = drx_test::ParseMail(messages.back());
    EXPECT_EQ(drx_test::DecodeHeaderWords(mail.headers["subject"]),
              "Corvantile Notification: " + c.run + " - Cannot Start Sync Operation");
    ASSERT_EQ(mail.parts.size(), 1u) << mail.raw;
    const std::string& body = mail.parts[0].body;
    EXPECT_EQ(SummaryValue(body, "Sync Command:"), DRX_FormatXmlString(c.run)) << body;
    EXPECT_NE(body.find(c.reason), std::string::npos) << body;
    EXPECT_EQ(r.err.find(" - \n"), std::string::npos) << "a report names no run:\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dst_));
  EXPECT_EQ(drx_test::ReadAll(dir_ / "copied" / "a.txt"), "alpha") << "the batch's other run did not go";
}

TEST_F(LocalWords, BatchExecuteNeedsXmlFiles) {
  const fs::path batch = dir_ / "batch";
  WriteFile(batch / "notes.txt", "not a command");
  fs::create_directories(batch / "folder.xml");  // a directory, whatever its name
  const Result r = Run({"-batch_execute", batch.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.out), "No XML command files detected in the specified directory.\n");
}

// The files that are no command (malformed XML, a rule that cannot be compiled) are passed
// over, every valid one runs with the copy flags it stores (a mirror with NDD keeps what
// only its destination has), and the batch fails for the refused files.
TEST_F(LocalWords, BatchExecuteRunsTheValidFilesAndPassesOverTheOthers) {
  const fs::path batch = dir_ / "batch";
  fs::create_directories(batch);
  WriteFile(dst_ / "precious.txt", "only here");
  WriteFile(dst_ / "keepdir" / "kept.txt", "only here too");
  std::string second;
  {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncCommand command(c->user.get());
    ASSERT_EQ(command.SetName("From Xml"), 1);
    ASSERT_EQ(command.AddSyncPair(src_.c_str(), dst_.c_str(), 0, nullptr), 1);
    command.SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_TIME | DRX_COPY_FLAG_NDD);
    ASSERT_EQ(command.ExportXml(&c->config, (batch / "b_valid.xml").c_str()), 1);
    // A second command runs on the same engine after the first.
    DRX_SyncCommand other(c->user.get());
    ASSERT_EQ(other.SetName("Second"), 1);
    ASSERT_EQ(other.AddSyncPair(src_.c_str(), (dir_ / "dst2").c_str(), 0, nullptr), 1);
    ASSERT_EQ(other.ExportXml(&c->config, (batch / "c_valid.xml").c_str()), 1);
    second = drx_test::ReadAll(batch / "c_valid.xml");
  }
  WriteFile(batch / "a_broken.xml", "<sync name='x'><unclosed>");
  // A valid command but for its rule: an unclosed regular expression.
  const size_t end = second.rfind("</sync>");
  ASSERT_NE(end, std::string::npos) << second;
  WriteFile(batch / "d_rule.xml",
            second.substr(0, end) + R"(<rules id="0" logic="AND" match-required="0"><rule type="1" id="1" op="REGEX">(</rule></rules>)" +
                second.substr(end));
  const Result r = Run({"-batch_execute", batch.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const char* refused : {"a_broken.xml", "d_rule.xml"}) {
    EXPECT_TRUE(Contains(r.out, "Invalid XML command file - " + (batch / refused).string() + "\n")) << r.out;
  }
  EXPECT_TRUE(Contains(r.out, "Executing Command: " + (batch / "b_valid.xml").string() + "\n\n")) << r.out;
  EXPECT_EQ(drx_test::ReadAll(dst_ / "sub" / "b.txt"), "bravo bravo");
  EXPECT_EQ(drx_test::ReadAll(dst_ / "precious.txt"), "only here");
  EXPECT_EQ(drx_test::ReadAll(dst_ / "keepdir" / "kept.txt"), "only here too");
  EXPECT_EQ(TreeDifference(src_, dir_ / "dst2"), "");

  // Without the refused files the same batch succeeds.
  fs::remove(batch / "a_broken.xml");
  fs::remove(batch / "d_rule.xml");
  const Result valid = Run({"-batch_execute", batch.string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_TRUE(fs::exists(dst_ / "precious.txt"));
}

// Two XML commands with saved state in one batch directory: each keeps a state of its own
// (never the other's, never a configured command's), so each keeps the files only its
// destination has and, on the next batch, propagates its own deletions.
TEST_F(LocalWords, BatchExecuteKeepsTheStatesOfXmlCommandsApart) {
  const fs::path batch = dir_ / "batch";
  const fs::path src2 = dir_ / "src2";
  const fs::path dst2 = dir_ / "dst2";
  fs::create_directories(batch);
  WriteFile(dst_ / "only_dst.txt", "one");
  WriteFile(src2 / "s.txt", "s");
  WriteFile(dst2 / "only_dst2.txt", "two");
  {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    const struct {
      const char* name;
      const char* file;
      const fs::path* source;
      const fs::path* dest;
    } commands[] = {{"First", "a.xml", &src_, &dst_}, {"Second", "b.xml", &src2, &dst2}};
    for (const auto& x : commands) {
      DRX_SyncCommand command(c->user.get());
      ASSERT_EQ(command.SetName(x.name), 1);
      ASSERT_EQ(command.AddSyncPair(x.source->c_str(), x.dest->c_str(), 8, nullptr), 1);
      ASSERT_EQ(command.ExportXml(&c->config, (batch / x.file).c_str()), 1);
    }
  }
  Result r = Run({"-batch_execute", batch.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(TreeDifference(src_, dst_), "");
  EXPECT_EQ(TreeDifference(src2, dst2), "");
  EXPECT_TRUE(fs::exists(src_ / "only_dst.txt"));
  EXPECT_TRUE(fs::exists(src2 / "only_dst2.txt"));
  std::vector<std::string> states;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_state.bin") != std::string::npos) states.push_back(name);
  }
  ASSERT_EQ(states.size(), 2u) << r.out;
  for (const std::string& name : states) {
    EXPECT_EQ(name[0], 'x') << name;
    EXPECT_EQ(name.substr(17), "_0000_last_state.bin") << name;
  }
  EXPECT_NE(states[0], states[1]);

  // Each command found its own state again: deletions go through in both pairs.
  fs::remove(src_ / "a.txt");
  fs::remove(dst2 / "s.txt");
  r = Run({"-batch_execute", batch.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dst_ / "a.txt")) << r.out;
  EXPECT_FALSE(fs::exists(src2 / "s.txt")) << r.out;
  EXPECT_EQ(TreeDifference(src_, dst_), "");
  EXPECT_EQ(TreeDifference(src2, dst2), "");
  EXPECT_TRUE(fs::exists(dst_ / "only_dst.txt"));
  EXPECT_TRUE(fs::exists(dst2 / "only_dst2.txt"));
}

TEST_F(LocalWords, PreviewListsThePendingActionsAndChangesNothing) {
  WriteFile(dst_ / "a.txt", "alpha");
  fs::last_write_time(dst_ / "a.txt", fs::last_write_time(src_ / "a.txt") - std::chrono::hours(1));  // an update
  WriteFile(dst_ / "stale.txt", "old");
  const std::string before = Signature(dst_);
  ASSERT_FALSE(before.empty());

  Result r = Run({"-preview", "-source", src_.string(), "-dest", dst_.string(), "-show_sync_actions"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string dst = dst_.string();
  EXPECT_TRUE(Contains(r.out, "File Sync Actions:\n\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Delete Destination File        - " + dst + "/stale.txt\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, " - " + dst + "/a.txt\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Create Destination File        - " + dst + "/sub/b.txt\n")) << r.out;
  EXPECT_EQ(Signature(dst_), before);

  // Without -show_sync_actions it only counts; -save_sync_actions writes the report instead.
  r = Run({"-preview", "-source", src_.string(), "-dest", dst_.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(Contains(r.out, "File Sync Actions:")) << r.out;
  const fs::path report = dir_ / "actions.report";
  r = Run({"-preview", "-source", src_.string(), "-dest", dst_.string(), "-save_sync_actions", "-file",
           report.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "\nSync Actions Saved To:\n\n" + report.string() + "\n")) << r.out;
  EXPECT_TRUE(Contains(drx_test::ReadAll(report), "Delete File")) << drx_test::ReadAll(report);
  EXPECT_FALSE(Contains(r.out, "File Sync Actions:")) << r.out;
  EXPECT_EQ(Signature(dst_), before);
}

TEST_F(LocalWords, SyncWithPreviewCountsOnlyAndPreviewActionsLists) {
  Result r = Run({"-preview", "-sync", "-source", src_.string(), "-dest", dst_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dst_));
  EXPECT_TRUE(Contains(r.out, "Sync Files                     - 3\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Scan Time")) << r.out;
  EXPECT_FALSE(Contains(r.out, "File Sync Actions:")) << r.out;

  r = Run({"-sync", "-preview_actions", "-source", src_.string(), "-dest", dst_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dst_));
  EXPECT_TRUE(Contains(r.out, "Create Destination File        - " + dst_.string() + "/a.txt\n")) << r.out;

  // Preview reports are asked for: each is written (a report without a name goes into the
  // user's directory) and the listing is left out.
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  const ScopedHome scopedHome(home);
  const fs::path html = dir_ / "preview.html";
  const fs::path csv = dir_ / "preview.csv";
  r = Run({"-sync", "-preview_actions", "-save_csv_report", csv.string(), "-save_text_report", "-save_html_report",
           html.string(), "-source", src_.string(), "-dest", dst_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "File Sync Actions:")) << r.out;
  EXPECT_FALSE(fs::exists(dst_));
  const std::vector<fs::path> inHome = FilesIn(home);
  ASSERT_EQ(inHome.size(), 1u);
  EXPECT_TRUE(inHome[0].filename().string().starts_with("corvantile_preview_report_")) << inHome[0];
  EXPECT_EQ(inHome[0].extension(), ".txt");
  // In the order html, text, csv, whatever the order on the command line.
  size_t at = 0;
  for (const fs::path& report : {html, inHome[0], csv}) {
    const std::string saved = "\nSync Preview Saved To:\n\n" + report.string() + "\n";
    ASSERT_NE(r.out.find(saved, at), std::string::npos) << r.out;
    at = r.out.find(saved, at) + saved.size();
    EXPECT_TRUE(Contains(drx_test::ReadAll(report), dst_.string() + "/sub/b.txt")) << report;
  }
  EXPECT_TRUE(drx_test::ReadAll(html).starts_with("<!DOCTYPE html>"));
}

// ---- -preview -save_sync_actions in every format ----

// The fields of one CSV line of a preview report (", " between fields, quoted fields with
// doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i <= line.size()) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"' && (i + 1 >= line.size() || line[i + 1] != '"')) break;
        if (line[i] == '"') ++i;
        field += line[i];
      }
      ++i;  // the closing quote
    } else {
      const size_t end = std::min(line.find(", ", i), line.size());
      field = line.substr(i, end - i);
      i = end;
    }
    fields.push_back(field);
    if (line.compare(i, 2, ", ") != 0) break;
    i += 2;
  }
  return fields;
}

// Whether a report of each format holds the copy of `source` as one whole value, read back
// the way its own readers read it.
bool TextHas(const fs::path& report, const std::string& source) {
  return drx_test::ReadAll(report).find("Copy File:       " + source + " --> ") != std::string::npos;
}
bool JsonHas(const fs::path& report, const std::string& source) {
  const nlohmann::json json = nlohmann::json::parse(drx_test::ReadAll(report), nullptr, false);
  if (json.is_discarded() || !json.contains("actions")) return false;
  for (const auto& action : json["actions"]) {
    if (action.value("source_file", "") == source) return true;
  }
  return false;
}
bool HtmlHas(const fs::path& report, const std::string& source) {
  const std::string html = drx_test::ReadAll(report);
  return html.find(">" + DRX_FormatXmlString(source) + "<") != std::string::npos && html.find("<b>") == std::string::npos;
}
bool PdfHas(const fs::path& report, const std::string& source) {
  return Capture("pdftotext '" + report.string() + "' - 2>/dev/null").find(source + "\n") != std::string::npos;
}
bool XlsxHas(const fs::path& report, const std::string& source) {
  const std::string cells = Capture(
      "/usr/bin/python3 -c 'import openpyxl, sys\n"
      "for sheet in openpyxl.load_workbook(sys.argv[1]):\n"
      "  for row in sheet.iter_rows(values_only=True):\n"
      "    print(\"\\n\".join(str(c) for c in row if c is not None))' '" +
      report.string() + "' 2>&1");
  return cells.find("\n" + source + "\n") != std::string::npos;
}
bool CsvHas(const fs::path& report, const std::string& source) {
  std::istringstream in(drx_test::ReadAll(report));
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = CsvFields(line);
    if (fields.size() == 4 && fields[0] == "Copy File" && fields[1] == source) return true;
  }
  return false;
}
bool XmlHas(const fs::path& report, const std::string& source) {
  pugi::xml_document document;
  if (!document.load_file(report.c_str())) return false;
  for (const pugi::xml_node action : document.child("preview").child("actions").children("action")) {
    if (action.attribute("source_file").value() == source) return true;
  }
  return false;
}

struct SyncActionsCase {
  const char* format;
  const char* extension;
  bool (*has)(const fs::path&, const std::string&);
  bool inHome;  // without -dir: into the user's directory
};

void PrintTo(const SyncActionsCase& c, std::ostream* os) { *os << c.format; }

class SyncActionsReport : public LocalWords, public ::testing::WithParamInterface<SyncActionsCase> {};

// A source file whose name is markup, a CSV separator and a quote must come back whole.
TEST_P(SyncActionsReport, IsWrittenInItsFormatWithTheActions) {
  const SyncActionsCase& c = GetParam();
  WriteFile(src_ / "<b>&,\"q.txt", "hostile");
  const fs::path where = dir_ / "reports";
  fs::create_directories(where);
  const ScopedHome home(c.inHome ? where : dir_);
  std::vector<std::string> args = {"-preview", "-source", src_.string(), "-dest", dst_.string(), "-save_sync_actions",
                                   "-format", c.format};
  if (!c.inHome) args.insert(args.end(), {"-dir", where.string()});
  const Result r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<fs::path> reports = FilesIn(where);
  ASSERT_EQ(reports.size(), 1u) << r.out;
  const std::string name = reports[0].filename().string();
  EXPECT_TRUE(name.starts_with("corvantile_sync_actions_") && name.ends_with(c.extension)) << name;
  EXPECT_TRUE(Contains(r.out, "\nSync Actions Saved To:\n\n" + reports[0].string() + "\n")) << r.out;
  EXPECT_TRUE(c.has(reports[0], (src_ / "<b>&,\"q.txt").string())) << drx_test::ReadAll(reports[0]);
  EXPECT_FALSE(fs::exists(dst_));
}

const SyncActionsCase kSyncActionsCases[] = {
    {"TEXT", ".txt", TextHas, false},  {"json", ".json", JsonHas, false}, {"Html", ".html", HtmlHas, false},
    {"PDF", ".pdf", PdfHas, false},    {"excel", ".xlsx", XlsxHas, true}, {"CSV", ".csv", CsvHas, false},
    {"XML", ".xml", XmlHas, false},    {"WORD", ".txt", TextHas, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, SyncActionsReport, ::testing::ValuesIn(kSyncActionsCases),
                         [](const ::testing::TestParamInfo<SyncActionsCase>& info) { return info.param.format; });

// Files named with a direction override, a C1 control and malformed bytes: the preview's
// text and CSV reports are valid UTF-8 and show the controls as "?", the bytes as U+FFFD.
TEST_F(LocalWords, PreviewReportsShowControlsAndMalformedBytesSafely) {
  WriteFile(src_ / "\xE2\x80\xAEtxt.exe", "x");
  WriteFile(src_ / "c1\xC2\x85name", "x");
  WriteFile(src_ / "bad\xFF\xFE", "x");
  const fs::path text = dir_ / "preview.txt";
  const fs::path csv = dir_ / "preview.csv";
  const Result r = Run({"-sync", "-preview_actions", "-save_text_report", text.string(), "-save_csv_report",
                        csv.string(), "-source", src_.string(), "-dest", dst_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const fs::path& report : {text, csv}) {
    const std::string saved = drx_test::ReadAll(report);
    EXPECT_EQ(DRX_IsValidUtf8(saved), 1) << report;
    EXPECT_FALSE(Contains(saved, "\xE2\x80\xAE") || Contains(saved, "\xC2\x85")) << saved;
    for (const char* shown : {"/?txt.exe", "/c1?name", "/bad\xEF\xBF\xBD\xEF\xBF\xBD"}) {
      EXPECT_TRUE(Contains(saved, src_.string() + shown)) << report << ": " << shown << "\n" << saved;
    }
  }
  EXPECT_TRUE(CsvHas(csv, src_.string() + "/?txt.exe")) << drx_test::ReadAll(csv);
}

TEST_F(LocalWords, SyncActionsToAMissingPlaceFailTheWordAndWriteNothing) {
  const fs::path absent = dir_ / "absent";
  Result r = Run({"-preview", "-source", src_.string(), "-dest", dst_.string(), "-save_sync_actions", "-dir",
                  absent.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "The specified directory does not exist - " + absent.string() + "\n")) << r.out;
  r = Run({"-preview", "-source", src_.string(), "-dest", dst_.string(), "-save_sync_actions", "-format", "xml",
           "-file", (absent / "a.xml").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "Operation Failed\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Saved To:")) << r.out;
  EXPECT_FALSE(fs::exists(absent));
}

// A run with -save_process_log: a destination file in the way of a source directory whose
// name is markup gives the run one error with that name.
class ProcessLogReport : public LocalWords {
 protected:
  void SetUp() override {
    LocalWords::SetUp();
    WriteFile(src_ / "<b>&d" / "f.txt", "hi");
    WriteFile(dst_ / "<b>&d", "in the way");
    fs::create_directories(reports_);
  }
  Result Sync(std::vector<std::string> options) {
    std::vector<std::string> args = {"-sync", "-source", src_.string(), "-dest", dst_.string(), "-mode", "SAD",
                                     "-save_process_log"};
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }
  std::vector<fs::path> Reports() const { return FilesIn(reports_); }

  const fs::path reports_ = dir_ / "reports";
};

TEST_F(ProcessLogReport, InADirectoryIsHtmlNamedByTheTimeWithEveryTextEscaped) {
  ASSERT_NO_FATAL_FAILURE(StoreCommand("Docs <&>"));
  const Result r = Run({"-execute", "Docs <&>", "-mode", "SAD", "-save_process_log", "-dir", reports_.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // the run ended with its error
  const std::vector<fs::path> reports = Reports();
  ASSERT_EQ(reports.size(), 1u) << r.out;
  // corvantile_process_log_YYYYMMDD_HHMMSS.html
  const std::string name = reports[0].filename().string();
  const std::string prefix = "corvantile_process_log_";
  ASSERT_EQ(name.size(), prefix.size() + 15 + 5) << name;
  EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".html")) << name;
  for (size_t i = prefix.size(); i < prefix.size() + 15; ++i) {
    EXPECT_TRUE(i == prefix.size() + 8 ? name[i] == '_' : std::isdigit(static_cast<unsigned char>(name[i]))) << name;
  }
  EXPECT_TRUE(Contains(r.out, "File Synchronization Process Log Saved To:\n\n" + reports[0].string() + "\n")) << r.out;

  const std::string html = drx_test::ReadAll(reports[0]);
  EXPECT_TRUE(Contains(html, "<title>Docs &lt;&amp;&gt; - File Synchronization Report</title>")) << html;
  EXPECT_TRUE(Contains(html, "<tr><td>Status</td><td>Operation Completed With Errors</td></tr>")) << html;
  EXPECT_TRUE(Contains(html, "<div class='caption'>File Synchronization Errors</div>")) << html;
  EXPECT_TRUE(Contains(html, "<td>" + src_.string() + "/&lt;b&gt;&amp;d</td><td>Cannot Synchronize File")) << html;
  EXPECT_FALSE(Contains(html, "<b>") || Contains(html, "<&>")) << html;
}

TEST_F(ProcessLogReport, AsTextToAFileOrRefusedWithTheCause) {
  const fs::path file = dir_ / "log.txt";
  Result r = Sync({"-format", "text", "-file", file.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // the run ended with its error
  EXPECT_TRUE(Contains(r.out, "File Synchronization Process Log Saved To:\n\n" + file.string() + "\n")) << r.out;
  const std::string text = drx_test::ReadAll(file);
  EXPECT_TRUE(text.starts_with("File Synchronization Report\n\n")) << text;
  EXPECT_TRUE(Contains(text, "\nStatus          : Operation Completed With Errors\n")) << text;
  EXPECT_TRUE(Contains(text, "\nFile Synchronization Errors\n\n")) << text;
  EXPECT_TRUE(Contains(text, " Cannot Synchronize File (a file of the same name is in the destination) " +
                                 src_.string() + "/<b>&d\n"))
      << text;

  // A report that cannot be saved changes nothing of the run: it ended with its error (a
  // clean run whose report fails exits with 0: Invocations.LocalRunsTellFailureInTheirExitCode).
  const std::string absent = (dir_ / "absent").string();
  const struct {
    std::vector<std::string> options;
    std::string message;
  } refusals[] = {
      {{"-dir", absent}, "The specified reports directory does not exist - " + absent + "\n"},
      {{"-format", "TEXT"}, "Please, specify a process log file name or directory.\n"},
      // The cause from the file layer: "Cannot save the process log (<why>) - <file>".
      {{"-file", (dir_ / "absent" / "log.html").string()}, ") - " + absent + "/log.html\n"},
  };
  for (const auto& c : refusals) {
    r = Sync(c.options);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
    EXPECT_FALSE(Contains(r.out, "Saved To:")) << r.out;
  }
  EXPECT_TRUE(Contains(r.out, "\nCannot save the process log (")) << r.out;
  EXPECT_FALSE(Contains(r.out, "log () - ")) << r.out;
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(fs::exists(absent));
}

// A run that fails (its destination is a file) still prints its results and saves its report:
// the failed run is the one whose report is wanted.
TEST_F(ProcessLogReport, IsSavedForAFailedRunToo) {
  fs::remove_all(dst_);
  WriteFile(dst_, "a file, not a directory");
  const fs::path file = dir_ / "failed.txt";
  const Result r = Sync({"-format", "text", "-file", file.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Operation Failed")) << r.out;
  EXPECT_TRUE(Contains(r.out, "File Synchronization Process Log Saved To:\n\n" + file.string() + "\n")) << r.out;
  const std::string text = drx_test::ReadAll(file);
  EXPECT_TRUE(text.starts_with("File Synchronization Report\n\n")) << text;
  EXPECT_TRUE(Contains(text, "\nStatus          : Operation Failed\n")) << text;
  EXPECT_TRUE(Contains(text, "Cannot Parse Directory (Not a directory.)")) << text;
  EXPECT_EQ(drx_test::ReadAll(dst_), "a file, not a directory");
}

}  // namespace
