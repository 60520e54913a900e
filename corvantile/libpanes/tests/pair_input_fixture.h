// What the tests of the pair inputs, the pair dialog, the multi-pair input and the Dirs page
// share: the configuration objects, the recording UI services and a compact text of a
// command's pairs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libbase/drx_configobj.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace pair_test {

class PairFixture : public ::testing::Test {
 protected:
  krl_test::DataRoot root_{"panes"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  drx_test::RecordingUiServices ui_;

  // "id:mode:source>dest" per pair, "+mode2:dest2" when a second destination is set or
  // written, joined by "; ".
  static std::string Pairs(DRX_SyncCommand* command) {
    std::string out;
    for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncPair* pair = item->GetData();
      if (!out.empty()) out += "; ";
      out += std::to_string(pair->GetId()) + ":" + std::to_string(pair->GetSyncMode()) + ":" + pair->GetSource() +
             ">" + pair->GetDest();
      if (pair->GetDest2Mode() != 0 || pair->GetDest2()[0] != '\0') {
        out += "+" + std::to_string(pair->GetDest2Mode()) + ":" + pair->GetDest2();
      }
    }
    return out;
  }

  static void AddPair(DRX_SyncCommand* command, const char* source, const char* dest, u32 mode = 0) {
    ASSERT_EQ(command->AddSyncPair(source, dest, mode, nullptr), 1);
  }

  // Gives the command a pair whose stored sync mode is no mode (as a damaged file loads:
  // the mode becomes the unknown code, which the strict read and the check refuse).
  static void AddDamagedPair(DRX_SyncCommand* command, u32 id, const char* source, const char* dest) {
    DRX_ConfigObj record("SyncCommand");
    ASSERT_EQ(command->SerializePairList(&record), 1);
    DRX_ConfigObj* list = nullptr;
    ASSERT_EQ(record.GetField("PairList", &list), 1);
    DRX_ConfigObj* pair = list->AddConfigObj(std::to_string(id).c_str());
    pair->AddField("Id", id);
    pair->AddField("SyncMode", 99u);
    pair->AddField("Source", source);
    pair->AddField("Dest", dest);
    ASSERT_EQ(command->DeserializePairList(&record), 1);
  }

  // The texts of the boxes of one kind, joined by " | ".
  std::string Boxes(const std::string& kind) const {
    std::string out;
    for (const drx_test::UiCall& call : ui_.Calls(kind)) {
      if (!out.empty()) out += " | ";
      out += call.title + ": " + call.text;
    }
    return out;
  }
};

}  // namespace pair_test
