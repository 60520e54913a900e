// Test support of the desktop programs: the command editor's Save and Add that another
// administrator makes impossible while the editor is open (the command deleted, the name
// taken), as one table both programs' tests walk through their own window.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_syncinputsingle.h"

namespace drx_test {

struct EditorMeanwhileCase {
  const char* name;                 // of the command
  bool adding;                      // an Add; else a Save of the existing command
  std::function<void()> meanwhile;  // another administrator, while the editor is open
  std::string box;                  // the one box over the editor at Save
  std::string storedDest;           // of the server's command of that name afterwards ("" none)
  std::string statusLine;           // the level-5 line of a refused status read after the slot's
                                    // name ("" none)
};

// The rows: "Deleted" (to be made by the test before its Save) deleted meanwhile, and an Add of
// "Taken" whose name another administrator takes meanwhile (a command src -> dst).
inline std::vector<EditorMeanwhileCase> EditorMeanwhileCases(DRX_CorvantileInterface* admin, const std::string& src,
                                                             const std::string& dst) {
  return {
      {"Deleted", false,
       [admin] {
         u32 id = 0, status = 0;
         ASSERT_EQ(admin->GetCommandInfoByName("Deleted", &id, &status), 1);
         ASSERT_EQ(admin->DeleteCommand(id), 1);
       },
       "Critical|Error|Cannot save sync command - Deleted\n\nThe command no longer exists on the server.", "",
       "Cannot get command status for - Deleted"},
      {"Taken", true,
       [admin, src, dst] {
         std::string failure;
         ASSERT_NE(corvans_test::AddPairCommand(admin, "Taken", src, dst, &failure), DRX_INVALID_ID) << failure;
       },
       "Critical|Error|Cannot save sync command - Taken\n\nDuplicate command name - Taken", dst, ""},
  };
}

// The editor of the row's command: the destination changed to `moved` (an added command gets
// its source `src` too), the row's meanwhile, Save, which must leave the editor open with the
// row's box (`boxes` gives the boxes shown so far), the destination kept in *kept, then Cancel.
inline std::function<int(QDialog*)> EditorMeanwhileScript(const EditorMeanwhileCase& row, const std::string& src,
                                                          const std::string& moved,
                                                          std::function<std::vector<std::string>()> boxes,
                                                          std::string* kept) {
  return [&row, src, moved, boxes, kept](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    DRX_SyncCommandTab* tab = nullptr;
    EXPECT_EQ(editor->GetTab("Dirs", &tab), 1);
    auto* dirs = dynamic_cast<DRX_SyncCommandTabG*>(tab);
    auto* input = dirs != nullptr ? dynamic_cast<DRX_SyncInputSingle*>(dirs->GetInput()) : nullptr;
    if (input == nullptr) {
      ADD_FAILURE() << "the Dirs page has no single-pair input";
      return 0;
    }
    if (row.adding) input->GetSourceEdit()->setText(QString::fromStdString(src));
    input->GetDestEdit()->setText(QString::fromStdString(moved));
    row.meanwhile();
    editor->Accept();
    EXPECT_EQ(editor->result(), 0) << "the editor closed";
    EXPECT_EQ(boxes(), std::vector<std::string>{row.box});
    *kept = input->GetDestEdit()->text().toStdString();
    editor->reject();
    return editor->result();
  };
}

}  // namespace drx_test
