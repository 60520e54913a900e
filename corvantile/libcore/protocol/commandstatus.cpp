// The letters of a command's status record and the writer and reader that walk them.

#include "libcore/protocol/commandstatus.h"

#include <type_traits>

#include "libbase/drx_configobj.h"
#include "libkrl/krl_recordtext.h"

using Status = tagDRX_SYNC_COMMAND_STATUS;

// The member pointer's type selects the AddField and GetField overload, so changing a member's
// type in the struct also changes that letter's type in the record. text_size matters only to the
// text rows E and P.
const DRX_CommandStatusLetter kDRX_CommandStatusLetters[17] = {
    {"S", &Status::S, false, 0},  {"A", &Status::A, false, 0},
    {"B", &Status::B, false, 0},  {"C", &Status::C, false, 0},
    {"D", &Status::D, false, 0},  {"R", &Status::R, false, 0},
    {"E", &Status::E, true, DRX_MAX_NAME}, {"F", &Status::F, true, 0},
    {"G", &Status::G, true, 0},   {"H", &Status::H, true, 0},
    {"I", &Status::I, true, 0},   {"K", &Status::K, true, 0},
    {"L", &Status::L, true, 0},   {"M", &Status::M, true, 0},
    {"N", &Status::N, true, 0},   {"O", &Status::O, true, 0},
    {"P", &Status::P, true, DRX_MAX_PATH},
};

int DRX_WriteCommandStatus(const Status& status, u32 mode, DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  for (const DRX_CommandStatusLetter& row : kDRX_CommandStatusLetters) {
    // Any mode but 1 gives the brief record: mode 2 also writes just S, A, B, C, D and R.
    if (row.full_only && mode != 1) continue;
    const int added =
        std::visit([&](auto member) { return record->AddField(row.letter, status.*member); }, row.member);
    // Nothing is rolled back: letters added before the failure stay in the record.
    if (!added) return 0;
  }
  return 1;
}

int DRX_ReadCommandStatus(DRX_ConfigObj* record, Status* status, const char* where) {
  if (record == nullptr || status == nullptr) return 0;
  for (const DRX_CommandStatusLetter& row : kDRX_CommandStatusLetters) {
    std::visit(
        [&](auto member) {
          using Member = std::remove_reference_t<decltype(status->*member)>;
          // Decided at compile time, because the lambda is instantiated for each of the variant's
          // five member types.
          if constexpr (std::is_same_v<Member, std::string>) {
            KRL_ReadText(record, row.letter, &(status->*member), row.text_size, KRL_TEXT_CUT, where);
          } else {
            record->GetField(row.letter, &(status->*member));
          }
        },
        row.member);
  }
  // Reports only that both pointers were given: a record with none of the letters also returns 1.
  return 1;
}
