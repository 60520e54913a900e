// The texts of a sync command that stand behind a tick box: its three logs' directories, the
// addresses of its two e-mail notifications and its pre- and post-sync actions. One table
// says which box guards each text, how long it may be and how a text behind a box that is on
// is checked; the command editor and the web forms both check through it. Not a widget.
#pragma once

#include <string_view>

#include "libbase/drx_types.h"

class DRX_SyncCommand;

struct DRX_BoxedText {
  const char* flag_key;  // record keys of the command (commandrecord.cpp)
  const char* text_key;
  int (DRX_SyncCommand::*get_flag)() const;
  void (DRX_SyncCommand::*set_flag)(int);
  const char* (DRX_SyncCommand::*get_text)() const;
  int (DRX_SyncCommand::*set_text)(const char*);
  u32 text_size;              // the field's size in bytes with its terminator
  const char* empty_message;  // the refusal of an empty text behind a box that is on
  bool directory;             // a directory: trimmed, and absolute, behind a box that is on
};

// The rows in table order.
enum DRX_BoxedTextRow : u32 {
  DRX_BOXED_TASK_LOG,
  DRX_BOXED_ERROR_LOG,
  DRX_BOXED_SYNC_LOG,
  DRX_BOXED_ERROR_NOTIFICATIONS,
  DRX_BOXED_STATUS_NOTIFICATIONS,
  DRX_BOXED_PRE_SYNC_ACTION,
  DRX_BOXED_POST_SYNC_ACTION,
  DRX_BOXED_TEXT_COUNT
};

const DRX_BoxedText& DRX_GetBoxedText(DRX_BoxedTextRow row);

// What the check of a boxed text found. A text behind a box that is off is never refused
// (the run neither needs nor reads it). Behind a box that is on, a directory (the three logs')
// is judged trimmed of white space at both ends and must then be an absolute path; the other
// texts (addresses, actions) are taken as they are: a single space passes.
enum class DRX_BoxedCheck {
  kAccepted,
  kMissing,   // the box is on and the text empty (a directory: once trimmed): refused with `empty_message`
  kTooLong,   // the text does not fit the field (text_size - 1 bytes)
  kRelative,  // the box is on and the directory, trimmed, is not an absolute path
};
DRX_BoxedCheck DRX_CheckBoxedText(const DRX_BoxedText& row, bool on, std::string_view text);
// What is stored of an accepted text: a directory behind a box that is on trimmed, any other
// text as it is.
std::string_view DRX_BoxedTextValue(const DRX_BoxedText& row, bool on, std::string_view text);
// The rule of a directory behind a box that is on, wherever one stands (the command's logs
// here, the server options' logs on the web): trimmed of white space at both ends, it must
// not be empty (kMissing) and must be an absolute path (kRelative). *value (optional): the
// trimmed text, what is stored.
DRX_BoxedCheck DRX_CheckBoxedDirectory(std::string_view text, std::string_view* value = nullptr);
