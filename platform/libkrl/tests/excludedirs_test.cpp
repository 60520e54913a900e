// Tests of DRX_ExcludeDirs: how each kind of pattern matches directory paths, the refused
// records, and the wildcard matcher under it.

#include "libkrl/krl_excludedirs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* pattern;
  const char* path;
  int excluded;
};

const Case kCases[] = {
    // an absolute path: that directory exactly
    {"/srv/data/tmp", "/srv/data/tmp", 1},
    {"/srv/data/tmp", "/srv/data/tmp/", 1},
    {"/srv/data/tmp/", "/srv/data/tmp", 1},
    {"/srv/data/tmp", "/srv/data/tmp/sub", 0},
    {"/srv/data/tmp", "/other/srv/data/tmp", 0},
    {"/srv/data/tmp", "/srv/data/TMP", 0},  // case-sensitive
    // wildcards with "/": the full path, "*" and "?" stop at "/"
    {"/home/*/cache", "/home/ann/cache", 1},
    {"/home/*/cache", "/home/ann/x/cache", 0},
    {"/home/*/cache", "/home/cache", 0},
    {"/home/?n?/cache", "/home/ann/cache", 1},
    {"/home/*", "/home/ann", 1},
    {"/home/*", "/home/ann/deeper", 0},
    // relative with "/": a trailing part of the path, at any depth
    {"build/*/obj", "/src/app/build/debug/obj", 1},
    {"build/*/obj", "/src/app/build/debug/x/obj", 0},
    {"docs/old", "/srv/project/docs/old", 1},
    {"docs/old", "/srv/project/mydocs/old", 0},
    {"docs/old", "/srv/project/docs/old/x", 0},
    // wildcards without "/": the directory's name
    {"*.tmp", "/var/work/session.tmp", 1},
    {"*.tmp", "/var/work.tmp/session", 0},
    {"cache?", "/x/cache1", 1},
    {"cache?", "/x/cache", 0},
    {"*", "/any/thing", 1},
    {"?", "/x/\xC3\xA9", 1},  // one character, two bytes
    // any other text: a directory of that name
    {"node_modules", "/src/app/node_modules", 1},
    {"node_modules", "/src/app/node_modules/pkg", 0},
    {".git", "/src/.git", 1},
    {"Cache", "/x/cache", 0},
    {"a[1]", "/x/a[1]", 1},  // brackets and backslashes are ordinary characters
    {"a[1]*", "/x/a1b", 0},
    {"$RECYCLE.BIN", "/mnt/$RECYCLE.BIN", 1},
};

TEST(ExcludeDirs, PatternTable) {
  for (const Case& c : kCases) {
    DRX_ConfigObj record("ExcludeDirs");
    record.AddField(c.pattern, "");
    DRX_ExcludeDirs dirs;
    ASSERT_EQ(dirs.SetExcludeDirs(&record), 1) << c.pattern;
    EXPECT_EQ(dirs.IsDirExcluded(c.path), c.excluded) << c.pattern << " on " << c.path;
  }
}

TEST(ExcludeDirs, SeveralPatternsAndReloads) {
  DRX_ConfigObj record("ExcludeDirs");
  record.AddField("node_modules", "");
  record.AddField("", "");  // skipped
  record.AddField("/srv/tmp", "");
  DRX_ExcludeDirs dirs;
  ASSERT_EQ(dirs.SetExcludeDirs(&record), 1);
  EXPECT_EQ(dirs.GetCount(), 2u);
  EXPECT_EQ(dirs.IsDirExcluded("/a/node_modules"), 1);
  EXPECT_EQ(dirs.IsDirExcluded("/srv/tmp"), 1);
  EXPECT_EQ(dirs.IsDirExcluded("/srv"), 0);
  EXPECT_EQ(dirs.IsDirExcluded(""), 0);
  EXPECT_EQ(dirs.IsDirExcluded(nullptr), 0);

  // A failed load keeps no pattern: the scanner refuses to start rather than run half-filtered.
  DRX_ConfigObj bad("ExcludeDirs");
  bad.AddField(std::string(DRX_MAX_PATH, 'x').c_str(), "");
  EXPECT_EQ(dirs.SetExcludeDirs(&bad), 0);
  EXPECT_EQ(dirs.GetCount(), 0u);
  EXPECT_EQ(dirs.IsDirExcluded("/a/node_modules"), 0);
  EXPECT_EQ(dirs.SetExcludeDirs(nullptr), 0);

  DRX_ConfigObj empty("ExcludeDirs");
  EXPECT_EQ(dirs.SetExcludeDirs(&empty), 1);
  EXPECT_EQ(dirs.IsDirExcluded("/anything"), 0);
}

TEST(ExcludeDirs, WildcardMatcherHasNoCatastrophicCase) {
  std::string text(5000, 'a');
  std::string pattern = "*a*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(DRX_MatchWildcard(pattern.data(), pattern.size(), text.data(), text.size(), 0), 0);
  text.back() = 'b';
  EXPECT_EQ(DRX_MatchWildcard(pattern.data(), pattern.size(), text.data(), text.size(), 0), 1);
  EXPECT_EQ(DRX_MatchWildcard("a*", 2, "a/b", 3, 0), 1);
  EXPECT_EQ(DRX_MatchWildcard("a*", 2, "a/b", 3, 1), 0);
  EXPECT_EQ(DRX_MatchWildcard("", 0, "", 0, 1), 1);
}

}  // namespace
