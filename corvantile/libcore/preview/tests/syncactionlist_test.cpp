// Tests of the preview action list: pages that travel through encoded records and rebuild an
// equal list, agent cursors, the run-active refusal, selection totals, saved lists, refused
// pages and a reader that follows the list while pages are appended.

#include "libcore/preview/syncactionlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/report_capture.h"

namespace {

// Marks a side without a directory. In the text of a page it appears as "-1".
constexpr u32 NONE = DRX_INVALID_ID;

struct ActionSpec {
  i32 type;
  const char* name;  // null: no name
  const char* src;   // null: no source directory
  const char* dst;
  u64 srcSize;
  u64 dstSize;
  i32 exists;
};

// Names that must survive: "*" is an ordinary Linux file name, as are blanks, UTF-8 and 0x01.
const ActionSpec kActions[] = {
    {1, "a.txt", "/s", "/d", 100, 50, 1},
    {4, nullptr, "/s/sub", "/d/sub", 0, 0, 0},
    {1, "*", "/s", "/d", 7, 0, 0},
    {6, "x y \xC3\xBC", nullptr, "/d", 0, 30, 0},
    {8, nullptr, nullptr, "/d/old/", 0, 0, 0},
    {-1, nullptr, nullptr, nullptr, 0, 0, 0},
    {2, "c\x01" "d", "/s/sub", "/d/sub", 5, 6, 1},
};
// Seven actions, which the paging tests split as 3, 3 and 1.
constexpr u32 kCount = sizeof kActions / sizeof kActions[0];

// Uses the path table directly, so the tests can ask for the same path again later and compare
// ids.
u32 PathId(DRX_SyncActionList& list, const char* path) {
  return path == nullptr ? NONE : list.GetPathHash()->GetPathId(path);
}

// A server-side list as a finished preview scan leaves it.
void Fill(DRX_SyncActionList& list) {
  u32 n = 0;
  for (const ActionSpec& spec : kActions) {
    tagDRX_SYNC_ACTION* action = list.GetMemPool()->AllocAction();
    ASSERT_NE(action, nullptr);
    // The counter moves on here, so the source time below uses the next number: the first action
    // has id 0 and a time ending in 1, the fifth has id 4 and a time ending in 5. The expected
    // page lines contain these values.
    action->id = n++;
    action->type = spec.type;
    action->selected = 1;
    action->srcDirId = PathId(list, spec.src);
    action->dstDirId = PathId(list, spec.dst);
    action->dstExists = spec.exists;
    // The zip flag is set for type 1 only and the link flag for type 2 only, so a mix-up of the
    // two in the record text would be noticed.
    action->zipFlag = spec.type == 1 ? 1 : 0;
    action->linkFlag = spec.type == 2 ? 1 : 0;
    action->srcSize = spec.srcSize;
    action->dstSize = spec.dstSize;
    action->srcTime = 133000000000000000ull + n;
    action->dstTime = spec.dst != nullptr ? 132000000000000000ull : 0;
    if (spec.name != nullptr) {
      action->name = list.GetMemPool()->AllocName(spec.name, static_cast<u32>(std::strlen(spec.name)));
    }
    // Appending does not set the selection totals the tests need. Tests that work with the
    // server's totals set them by hand.
    ASSERT_EQ(list.AppendAction(action), 1);
  }
}

// Walks the list as a reader does: a null cursor starts at the head, and the second argument is
// the number of actions already passed. The pointers refer to the list's own records and must not
// be used after it is cleared or destroyed.
std::vector<const tagDRX_SYNC_ACTION*> Actions(const DRX_SyncActionList& list) {
  std::vector<const tagDRX_SYNC_ACTION*> out;
  const tagDRX_SYNC_ACTION* action = nullptr;
  while ((action = list.GetNextAction(action, static_cast<u32>(out.size()))) != nullptr) out.push_back(action);
  return out;
}

// What the wire does to a record: the whole tree encoded and decoded again.
std::unique_ptr<DRX_ConfigObj> Wire(DRX_ConfigObj& record) {
  std::string bytes;
  EXPECT_EQ(record.Encode(&bytes), 1);
  // The decoder starts from an empty object and sees only the bytes, so anything the encoder
  // leaves out is missing from the result.
  auto decoded = std::make_unique<DRX_ConfigObj>();
  EXPECT_EQ(decoded->Decode(bytes.data(), bytes.size()), 1);
  return decoded;
}

// Gives a missing directory and an id unknown to the table different words, so a comparison cannot
// take one for the other. It also keeps a null pointer out of std::string.
std::string DirPath(const DRX_SyncActionList& list, u32 id) {
  const char* path = list.GetDirPath(id);
  return id == NONE ? "<none>" : path == nullptr ? "<unknown>" : path;
}

// Every field that travels, and the directories by path (ids may differ between lists).
void ExpectSameActions(const DRX_SyncActionList& a, const DRX_SyncActionList& b) {
  const auto left = Actions(a);
  const auto right = Actions(b);
  // Fatal, because the loop indexes both lists with the length of the left one.
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    SCOPED_TRACE(i);
    const tagDRX_SYNC_ACTION* x = left[i];
    const tagDRX_SYNC_ACTION* y = right[i];
    EXPECT_EQ(x->type, y->type);
    EXPECT_EQ(x->selected, y->selected);
    EXPECT_EQ(x->srcDirId == NONE, y->srcDirId == NONE);
    EXPECT_EQ(x->dstDirId == NONE, y->dstDirId == NONE);
    EXPECT_EQ(DirPath(a, x->srcDirId), DirPath(b, y->srcDirId));
    EXPECT_EQ(DirPath(a, x->dstDirId), DirPath(b, y->dstDirId));
    EXPECT_EQ(x->dstExists, y->dstExists);
    EXPECT_EQ(x->zipFlag, y->zipFlag);
    EXPECT_EQ(x->linkFlag, y->linkFlag);
    EXPECT_EQ(x->srcSize, y->srcSize);
    EXPECT_EQ(x->dstSize, y->dstSize);
    EXPECT_EQ(x->srcTime, y->srcTime);
    EXPECT_EQ(x->dstTime, y->dstTime);
    // An absent name must come back as null and not as an empty string, although both look the
    // same in a page. The assertion also keeps a null from reaching the string comparison.
    ASSERT_EQ(x->name == nullptr, y->name == nullptr);
    if (x->name != nullptr) {
      EXPECT_STREQ(x->name, y->name);
    }
  }
}

class SyncActionListTest : public ::testing::Test {
 protected:
  // The list is filled here and not in a constructor because a fatal failure in SetUp makes gtest
  // skip the test body.
  void SetUp() override {
    ASSERT_EQ(server_.IsValid(), 1);
    Fill(server_);
  }

  // One page for the agent, as the client receives it.
  std::unique_ptr<DRX_ConfigObj> Page(u32 agent, u32 mode, u32 max, int expected = 1) {
    DRX_ConfigObj page("ActionsObj");
    // A refused request is checked the same way with `expected` 0. The page is then still encoded
    // and returned, and the callers ignore it.
    EXPECT_EQ(server_.GetActions(agent, mode, max, &page), expected);
    return Wire(page);
  }

  // The names of a page's action lines, in order.
  static std::vector<std::string> Names(DRX_ConfigObj* page) {
    // The name list belongs to the page, so the names are copied out. This lets callers pass a
    // temporary page, which lives until the end of their statement.
    DRX_ConfigObj* lines = nullptr;
    std::vector<std::string> names;
    if (!page->GetField("ActionList", &lines)) return names;
    for (DRX_Field* f = lines->GetHead(); f != nullptr; f = f->GetNext()) names.emplace_back(f->GetName());
    return names;
  }

  DRX_SyncActionList server_;
};

TEST_F(SyncActionListTest, PagesRoundTripThroughRecords) {
  DRX_SyncActionList client;
  u32 pages = 0;
  {
    DRX_ReportCapture reports;
    // Only the first request starts at the head; the later ones go on from agent 7's cursor. The
    // fourth request finds nothing after the seventh action, and its refusal ends the loop and
    // leaves the error checked below.
    for (u32 mode = DRX_ACTIONS_FROM_START;; mode = DRX_ACTIONS_CONTINUE) {
      DRX_ConfigObj page("ActionsObj");
      if (!server_.GetActions(7, mode, 3, &page)) break;
      ASSERT_EQ(client.AddActions(Wire(page).get()), 1);
      ++pages;
    }
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process"));
  }
  EXPECT_EQ(pages, 3u);
  ExpectSameActions(server_, client);

  // The client's totals are the pages' totals: files 1, 2, 5, 6 with both sizes, directories
  // 3, 4, 7, 8; the unfilled record counts nowhere.
  EXPECT_EQ(client.GetSelectedFiles(), 4u);
  EXPECT_EQ(client.GetSelectedDirs(), 2u);
  // The sum is 198: 150 for "a.txt", 7 for "*", 30 for the deleted file and 11 for the type 2
  // file. Both sizes of an action count, not just the side that is read.
  EXPECT_EQ(client.GetSelectedSpace(), 100u + 50 + 7 + 30 + 5 + 6);
}

TEST_F(SyncActionListTest, PageTextCarriesNamesIdsAndTotals) {
  auto page = Page(1, DRX_ACTIONS_FROM_START, 5);
  // No name travels as the empty name, so "*" stays a name of its own.
  EXPECT_EQ(Names(page.get()), (std::vector<std::string>{"a.txt", "", "*", "x y \xC3\xBC", ""}));

  DRX_ConfigObj* lines = nullptr;
  ASSERT_EQ(page->GetField("ActionList", &lines), 1);
  const u32 s = server_.GetPathHash()->GetPathId("/s");
  const u32 d = server_.GetPathHash()->GetPathId("/d");
  const u32 old = server_.GetPathHash()->GetPathId("/d/old/");
  std::string line;
  ASSERT_EQ(lines->GetField("a.txt", &line), 1);
  // The line holds eleven numbers: type, selected, source and destination directory ids, exists,
  // zip flag, link flag, the two sizes and the two times. The parser refuses a line with ten.
  EXPECT_EQ(line, DRX_Format("1 1 %u %u 1 1 0 100 50 133000000000000001 132000000000000000", s, d));
  // "No directory" is "-1" in the text.
  DRX_Field* dirDelete = lines->GetFieldList()->GetListItemByPos(4);
  ASSERT_NE(dirDelete, nullptr);
  EXPECT_EQ(std::string(dirDelete->GetValue()), DRX_Format("8 1 -1 %u 0 0 0 0 0 133000000000000005 132000000000000000", old));

  // The page's paths: exactly the ids its actions use, each once.
  DRX_ConfigObj* paths = nullptr;
  ASSERT_EQ(page->GetField("PathHash", &paths), 1);
  std::vector<std::string> entries;
  for (DRX_Field* f = paths->GetHead(); f != nullptr; f = f->GetNext()) {
    entries.push_back(std::string(f->GetName()) + "=" + f->GetValue());
  }
  std::vector<std::string> expected;
  // These are the directories of the first five actions. "/d" is used by three of them but must
  // appear once.
  for (const char* path : {"/s", "/d", "/s/sub", "/d/sub", "/d/old/"}) {
    expected.push_back(std::to_string(server_.GetPathHash()->GetPathId(path)) + "=" + path);
  }
  // Both sides are sorted, so the test does not depend on the order in which the page lists its
  // paths.
  std::sort(expected.begin(), expected.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);

  u32 files = 0, dirs = 0;
  u64 space = 0;
  ASSERT_EQ(page->GetField("SelectedFiles", &files) && page->GetField("SelectedDirs", &dirs) &&
                page->GetField("SelectedSpace", &space),
            1);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(dirs, 2u);
  // The totals cover this page only: 150 + 7 + 30 = 187. The type 2 file with its 11 bytes lies
  // beyond the fifth action.
  EXPECT_EQ(space, 187u);
}

TEST_F(SyncActionListTest, AgentsPageWithTheirOwnCursors) {
  DRX_ReportCapture reports;
  // Continuing needs a cursor, and agent 9 has never started, so the request is refused and does
  // not fall back to the head of the list.
  Page(9, DRX_ACTIONS_CONTINUE, 2, 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Cannot get last sync action for the agent - 9"));
  Page(9, 2, 2, 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: invalid start position mode - 2"));

  EXPECT_EQ(Names(Page(1, DRX_ACTIONS_FROM_START, 2).get()), (std::vector<std::string>{"a.txt", ""}));
  // Agent 2 reads three actions between two requests of agent 1. Agent 1 must still go on with its
  // own third action, "*".
  EXPECT_EQ(Names(Page(2, DRX_ACTIONS_FROM_START, 3).get()).size(), 3u);
  EXPECT_EQ(Names(Page(1, DRX_ACTIONS_CONTINUE, 1).get()), (std::vector<std::string>{"*"}));
  // Restarting agent 2 leaves agent 1 where it was.
  EXPECT_EQ(Names(Page(2, DRX_ACTIONS_FROM_START, 1).get()), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Names(Page(1, DRX_ACTIONS_CONTINUE, 1).get()), (std::vector<std::string>{"x y \xC3\xBC"}));

  // Max 0: an empty page; continuing keeps the cursor, restarting drops it.
  auto empty = Page(1, DRX_ACTIONS_CONTINUE, 0);
  EXPECT_TRUE(Names(empty.get()).empty());
  DRX_ConfigObj* paths = nullptr;
  ASSERT_EQ(empty->GetField("PathHash", &paths), 1);
  EXPECT_EQ(paths->GetFieldCount(), 0u);
  // Preset to a value that cannot be right, so the 0 checked below must have come from the page.
  u32 files = 9;
  ASSERT_EQ(empty->GetField("SelectedFiles", &files), 1);
  EXPECT_EQ(files, 0u);
  // Agent 1 has read four of the seven actions, so a limit of 100 gives the remaining three. The
  // empty page before it did not move the cursor.
  EXPECT_EQ(Names(Page(1, DRX_ACTIONS_CONTINUE, 100).get()).size(), 3u);
  // Cleared so that the message checked next can only come from the next request.
  reports.Clear();
  Page(1, DRX_ACTIONS_CONTINUE, 100, 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process"));
  // A restart with a limit of 0 succeeds but leaves agent 2 without a cursor, so the continue
  // after it is refused.
  Page(2, DRX_ACTIONS_FROM_START, 0);
  Page(2, DRX_ACTIONS_CONTINUE, 1, 0);

  // ClearAll forgets the cursors with the actions.
  server_.ClearAll();
  reports.Clear();
  // The two modes fail differently on a cleared list: a start finds no actions, while a continue
  // fails earlier because the agent's cursor is gone.
  Page(1, DRX_ACTIONS_FROM_START, 1, 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process"));
  Page(1, DRX_ACTIONS_CONTINUE, 1, 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Cannot get last sync action for the agent - 1"));
}

TEST_F(SyncActionListTest, PagesAndSelectionWaitForTheEndOfTheRun) {
  Page(1, DRX_ACTIONS_FROM_START, 2);
  server_.SetRunActive(1);
  {
    DRX_ReportCapture reports;
    Page(1, DRX_ACTIONS_CONTINUE, 2, 0);
    Page(2, DRX_ACTIONS_FROM_START, 2, 0);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process"));
    DRX_ConfigObj selection("Actions");
    // Outside a run this selection would be accepted, as a single matching field is enough. The
    // refusal therefore comes from the active run alone.
    selection.AddField("a.txt", 0u);
    EXPECT_EQ(server_.UpdateActions(&selection), 0);
    EXPECT_EQ(Actions(server_)[0]->selected, 1);
  }
  server_.SetRunActive(0);
  // The refused request left agent 1's cursor in place.
  EXPECT_EQ(Names(Page(1, DRX_ACTIONS_CONTINUE, 1).get()), (std::vector<std::string>{"*"}));
}

TEST_F(SyncActionListTest, SelectionTotalsFollowUpdateActions) {
  // These values match the data from Fill: four files, two directories, 198 bytes. UpdateActions
  // moves the totals by the changes it applies, so a wrong starting point would carry through the
  // steps below.
  server_.SetSelectedFiles(4);
  server_.SetSelectedDirs(2);
  server_.SetSelectedSpace(198);
  DRX_SyncActionList client;
  ASSERT_EQ(client.AddActions(Page(3, DRX_ACTIONS_FROM_START, kCount).get()), 1);

  struct Step {
    std::vector<i32> selected;  // per action, the client's choice
    u32 files, dirs;
    u64 space;
  };
  // In the first step "a.txt" and the first directory go from selected to not selected: 4 - 1 = 3
  // files, 2 - 1 = 1 directory, 198 - 150 = 48 bytes. Each step starts from the state the one
  // before it left, so the order of the rows matters.
  const Step steps[] = {
      {{0, 0, 1, 1, 1, 1, 1}, 3, 1, 48},   // a file of 150 bytes and a directory left out
      {{0, 0, 1, 1, 1, 1, 1}, 3, 1, 48},   // the same selection again changes nothing
      {{1, 0, 0, 0, 0, 0, 2}, 1, 0, 150},  // 2 is not "selected": only exactly 1 executes
      {{1, 1, 1, 1, 1, 0, 1}, 4, 2, 198},  // the unfilled record moves no total
  };
  for (const Step& step : steps) {
    const auto actions = Actions(client);
    // The list hands out const records. The cast lets the test set the flags directly on its own
    // client list, in place of a user's choice.
    for (u32 i = 0; i < kCount; ++i) const_cast<tagDRX_SYNC_ACTION*>(actions[i])->selected = step.selected[i];
    DRX_ConfigObj selection("Actions");
    ASSERT_EQ(client.GetSelection(&selection), 1);
    ASSERT_EQ(server_.UpdateActions(Wire(selection).get()), 1);
    EXPECT_EQ(server_.GetSelectedFiles(), step.files);
    EXPECT_EQ(server_.GetSelectedDirs(), step.dirs);
    EXPECT_EQ(server_.GetSelectedSpace(), step.space);
    const auto updated = Actions(server_);
    // The value is stored as sent, so the 2 of the third step arrives as 2 although the totals
    // treat it as not selected.
    for (u32 i = 0; i < kCount; ++i) EXPECT_EQ(updated[i]->selected, step.selected[i]);
  }
}

TEST_F(SyncActionListTest, UpdateActionsStopsAtTheFirstBadField) {
  struct Case {
    // Kept as ordered pairs, because UpdateActions matches fields to actions by position and uses
    // the name only as a check.
    std::vector<std::pair<const char*, const char*>> fields;
    int result;
    const char* report;
    i32 first;  // the first action's selected value afterwards
    i32 second;
  };
  // Fields are applied one by one and nothing is rolled back. In the second case "a.txt" is
  // already switched off when "*" meets the unnamed second action, so the first flag stays 0. In
  // the third case the very first name fails and both flags stay 1.
  const Case cases[] = {
      {{{"a.txt", "0"}}, 1, nullptr, 0, 1},  // fewer fields: the rest stays
      {{{"a.txt", "0"}, {"*", "0"}}, 0, "DRX_SyncActionList::UpdateActions: action name missmatch: '*' - ''", 0, 1},
      {{{"b.txt", "0"}}, 0, "DRX_SyncActionList::UpdateActions: action name missmatch: 'b.txt' - 'a.txt'", 1, 1},
      {{{"a.txt", "0"}, {"", "x"}}, 0, "DRX_SyncActionList::UpdateActions: invalid selection value (field 1)", 0, 1},
  };
  for (const Case& c : cases) {
    // Each case needs a new list, since the fields accepted before an error stay applied.
    DRX_SyncActionList server;
    Fill(server);
    DRX_ConfigObj selection("Actions");
    for (const auto& [name, value] : c.fields) selection.AddField(name, value);
    DRX_ReportCapture reports;
    EXPECT_EQ(server.UpdateActions(&selection), c.result);
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report)) << c.report;
    }
    EXPECT_EQ(Actions(server)[0]->selected, c.first);
    EXPECT_EQ(Actions(server)[1]->selected, c.second);
  }

  DRX_ConfigObj tooMany("Actions");
  ASSERT_EQ(server_.GetSelection(&tooMany), 1);
  // GetSelection writes one field per action, so this one is the eighth for seven actions.
  tooMany.AddField("extra", 1u);
  DRX_ReportCapture reports;
  EXPECT_EQ(server_.UpdateActions(&tooMany), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::UpdateActions: too many fields to update"));
}

TEST_F(SyncActionListTest, SavedListRoundTrips) {
  // Set by hand so that the saved record has totals other than zero to carry.
  server_.SetSelectedFiles(4);
  server_.SetSelectedDirs(2);
  server_.SetSelectedSpace(198);
  DRX_ConfigObj saved("Preview");
  ASSERT_EQ(server_.Serialize(&saved), 1);

  DRX_SyncActionList loaded;
  ASSERT_EQ(loaded.Deserialize(Wire(saved).get()), 1);
  ExpectSameActions(server_, loaded);
  EXPECT_EQ(loaded.GetSelectedFiles(), 4u);
  EXPECT_EQ(loaded.GetSelectedDirs(), 2u);
  EXPECT_EQ(loaded.GetSelectedSpace(), 198u);
  // A saved list keeps the path table's own ids.
  EXPECT_EQ(Actions(loaded)[0]->srcDirId, Actions(server_)[0]->srcDirId);

  // Without the paths the saved directory ids cannot be resolved. The list being loaded already
  // held seven actions, and after the failed load it is empty and does not keep the old content.
  ASSERT_EQ(saved.DeleteField("PathHash"), 1);
  DRX_ReportCapture reports;
  EXPECT_EQ(loaded.Deserialize(&saved), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionList::Deserialize: cannot access path hash object"));
  EXPECT_EQ(loaded.GetActionCount(), 0u);
}

TEST_F(SyncActionListTest, BadPagesAreRefusedWhole) {
  using Mutation = void (*)(DRX_ConfigObj* page, DRX_Field* secondLine);
  struct Case {
    const char* what;
    Mutation mutate;
    const char* report;
  };
  // The changed line is the second of three and starts as a type 4 directory action, hence "field
  // 1" in the messages. 4294967296 is 2^32, one more than a 32-bit id can hold, and 99 is an id
  // the page's path table does not contain. Type 6 needs a file name, but the line's name is
  // empty.
  const Case cases[] = {
      {"no paths", [](DRX_ConfigObj* p, DRX_Field*) { p->DeleteField("PathHash"); }, "Cannot access path hash object."},
      {"no lines", [](DRX_ConfigObj* p, DRX_Field*) { p->DeleteField("ActionList"); },
       "DRX_SyncActionList::DeserializeActionList: cannot access action list object"},
      {"ten numbers", [](DRX_ConfigObj*, DRX_Field* f) { f->SetValue("4 1 0 1 0 0 0 0 0 0"); },
       "DRX_SyncActionList::DeserializeActionList: invalid action line (field 1)"},
      {"not a number", [](DRX_ConfigObj*, DRX_Field* f) { f->SetValue("4 1 x 1 0 0 0 0 0 0 0"); },
       "DRX_SyncActionList::DeserializeActionList: invalid action line (field 1)"},
      {"id past 32 bits", [](DRX_ConfigObj*, DRX_Field* f) { f->SetValue("4 1 4294967296 1 0 0 0 0 0 0 0"); },
       "DRX_SyncActionList::DeserializeActionList: invalid action line (field 1)"},
      {"unknown directory", [](DRX_ConfigObj*, DRX_Field* f) { f->SetValue("4 1 99 -1 0 0 0 0 0 0 0"); },
       "DRX_SyncActionList::AddActions: unknown directory id - 99"},
      {"parent name", [](DRX_ConfigObj*, DRX_Field* f) { f->SetName(".."); },
       "DRX_SyncActionList::DeserializeActionList: invalid action name (field 1)"},
      {"path as name", [](DRX_ConfigObj*, DRX_Field* f) { f->SetName("a/b"); },
       "DRX_SyncActionList::DeserializeActionList: invalid action name (field 1)"},
      {"file without name", [](DRX_ConfigObj*, DRX_Field* f) { f->SetValue("6 1 -1 -1 0 0 0 0 0 0 0"); },
       "DRX_SyncActionList::DeserializeActionList: file action without a name (field 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRX_SyncActionList client;
    // A new page for each case, because the mutation changes it.
    auto page = Page(5, DRX_ACTIONS_FROM_START, 3);
    DRX_ConfigObj* lines = nullptr;
    ASSERT_EQ(page->GetField("ActionList", &lines), 1);
    // The field is looked up before the mutation runs. The "no lines" case deletes the list that
    // `lines` points to, so `lines` must not be used after this call.
    c.mutate(page.get(), lines->GetFieldList()->GetListItemByPos(1));
    DRX_ReportCapture reports;
    EXPECT_EQ(client.AddActions(page.get()), 0);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report)) << c.report;
    // The first and third lines are still valid in the cases that damage only the second one, so a
    // count of 0 shows that nothing is appended before the whole page has been checked.
    EXPECT_EQ(client.GetActionCount(), 0u);
    EXPECT_EQ(client.GetSelectedFiles() + client.GetSelectedDirs(), 0u);
  }
}

// The preview dialog appends pages while the display feeder and the classifier walk the list
// from their own cursors: every record a reader reaches is complete.
TEST(SyncActionListThreads, ReadersSeeOnlyCompleteRecords) {
  constexpr u32 kTotal = 4000;
  constexpr u32 kPage = 100;
  DRX_SyncActionList server;
  for (u32 i = 0; i < kTotal; ++i) {
    tagDRX_SYNC_ACTION* action = server.GetMemPool()->AllocAction();
    const std::string name = "f" + std::to_string(i);
    action->type = DRX_SYNC_ACTION_COPY_TO_DST;
    action->selected = 1;
    // Ten actions in a row share a directory, so each page of 100 brings ten new paths, and the
    // path table grows while the readers use it.
    action->srcDirId = server.GetPathHash()->GetPathId(("/s/" + std::to_string(i / 10)).c_str());
    // Name, size and directory all follow from the position, so a reader can work out the expected
    // record from its own counter.
    action->srcSize = i;
    action->name = server.GetMemPool()->AllocName(name.data(), static_cast<u32>(name.size()));
    server.AppendAction(action);
  }
  std::vector<std::unique_ptr<DRX_ConfigObj>> pages;
  // The loop stops after 4000 / 100 = 40 pages and makes no further request, which would be
  // refused. The pages are ready before the threads start, so the writer below only appends.
  for (u32 mode = DRX_ACTIONS_FROM_START; pages.size() < kTotal / kPage; mode = DRX_ACTIONS_CONTINUE) {
    DRX_ConfigObj page;
    ASSERT_EQ(server.GetActions(1, mode, kPage, &page), 1);
    pages.push_back(Wire(page));
  }

  DRX_SyncActionList client;
  std::vector<std::thread> readers;
  // One counter per reader. Each thread writes only its own element, and the test reads them after
  // the joins, so no lock is needed.
  std::vector<u32> bad(2, 0);
  for (int r = 0; r < 2; ++r) {
    // The reader number is captured by value, since the loop variable changes while the thread
    // runs.
    readers.emplace_back([&, r] {
      const tagDRX_SYNC_ACTION* cursor = nullptr;
      u32 examined = 0;
      while (examined < kTotal) {
        const tagDRX_SYNC_ACTION* next = client.GetNextAction(cursor, examined);
        // Null means only that nothing new has been appended yet. The cursor stays on the last
        // record, and the reader tries again until it has seen 4000.
        if (next == nullptr) {
          std::this_thread::yield();
          continue;
        }
        const char* dir = client.GetDirPath(next->srcDirId);
        if (next->name == nullptr || std::string(next->name) != "f" + std::to_string(examined) ||
            next->srcSize != examined || dir == nullptr || std::string(dir) != "/s/" + std::to_string(examined / 10)) {
          ++bad[r];
        }
        cursor = next;
        ++examined;
      }
    });
  }
  for (auto& page : pages) ASSERT_EQ(client.AddActions(page.get()), 1);
  // The readers finish only after the last page is in the list, and the joins make their counters
  // visible to this thread.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad, (std::vector<u32>{0, 0}));
  EXPECT_EQ(client.GetActionCount(), kTotal);
}

TEST_F(SyncActionListTest, ListingNamesOnePathPerAction) {
  EXPECT_EQ(DRX_SyncActionList().GetListing(), "No sync actions to display.\n\n");
  const std::string listing = server_.GetListing();
  // Each action shows the path it changes: the destination for types 1, 4, 6 and 8, the source for
  // type 2. The unknown type has an empty path, the 0x01 in the last name is shown as "?", and
  // "/d/old/" keeps its final slash.
  const std::string expected = std::string("7 File Sync Actions:\n\n") +
                               DRX_Format("%-30s - %s\n", "Update Destination File", "/d/a.txt") +
                               DRX_Format("%-30s - %s\n", "Create Destination Directory", "/d/sub") +
                               DRX_Format("%-30s - %s\n", "Create Destination File", "/d/*") +
                               DRX_Format("%-30s - %s\n", "Delete Destination File", "/d/x y \xC3\xBC") +
                               DRX_Format("%-30s - %s\n", "Delete Destination Directory", "/d/old/") +
                               DRX_Format("%-30s - %s\n", "Invalid Action Type", "") +
                               DRX_Format("%-30s - %s\n", "Update Source File", "/s/sub/c?d");
  EXPECT_EQ(listing, expected);
}

}  // namespace
