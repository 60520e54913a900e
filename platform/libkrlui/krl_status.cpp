// The status tables.
#include "libkrlui/krl_status.h"

namespace {

// Maps status and code numbers to icons, texts and colours through two constant tables searched
// from the top. The two list functions share one lookup, so a status takes its icon and text from
// the same row; a number without a row gets the idle icon, and "INV" as its list text. The strings
// are literals, valid for the whole run, and callers must not free them.
struct ListRow {
  u32 status;
  const char* icon;
  const char* text;
};

constexpr const char* kError = ":/images/error_16px.png";
constexpr const char* kReady = ":/images/ready_16px.png";
constexpr const char* kWarning = ":/images/warning_16px.png";
constexpr const char* kIdle = ":/images/idle_16px.png";

constexpr ListRow kListRows[] = {
    {0, kError, "Failed"},       {24, kError, "Failed"},    {1, kReady, "Completed"},
    {10, kIdle, "Idle"},         {11, kIdle, "Active"},     {12, kIdle, "Paused"},
    {17, kWarning, "Canceled"},  {22, kWarning, "Completed With Errors"},
};

const ListRow* FindListRow(u32 status) {
  for (const ListRow& row : kListRows) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

struct LookRow {
  u32 code;
  KRL_StatusLook look;
};

// Code 0 needs its own row: without it the search would end in the idle look.
constexpr LookRow kLookRows[] = {
    {0, {"", ""}},
    {1, {kReady, ""}},
    {3, {":/images/led_blue_16px.png", ""}},
    {4, {kWarning, "#b35c00"}},
    {5, {kError, "#c00000"}},
    {7, {kIdle, ""}},
};

}  // namespace

const char* DRX_GetListStatusIcon(u32 status) {
  const ListRow* row = FindListRow(status);
  return row != nullptr ? row->icon : kIdle;
}

const char* DRX_GetListStatusText(u32 status) {
  const ListRow* row = FindListRow(status);
  return row != nullptr ? row->text : "INV";
}

KRL_StatusLook KRL_GetStatusLook(u32 code) {
  for (const LookRow& row : kLookRows) {
    if (row.code == code) return row.look;
  }
  return KRL_StatusLook{kIdle, ""};
}
