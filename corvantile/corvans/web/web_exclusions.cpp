// The web interface's excluded-directory pages: the list of one command's excluded
// directories, and the add, edit, delete and delete-all pages, one table row each.

#include <cinttypes>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

namespace {

using Refusal = DRX_SyncWebSrv::Refusal;
constexpr u32 kMaxDir = 260;  // what the directory field offers

// Each excluded directory is the name of one field in the command's exclude record, so the list
// holds the field names in record order. A `did` in the URLs is a position in this list; fields
// without a name are skipped and take no position.
std::vector<std::string> ReadDirs(DRX_SyncCommand* command) {
  std::vector<std::string> dirs;
  DRX_ConfigObj* record = command->GetExcludeDirs();
  for (u32 i = 0; i < record->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (record->GetFieldByIndex(i, &field) && field != nullptr && field->GetName() != nullptr) {
      dirs.emplace_back(field->GetName());
    }
  }
  return dirs;
}

// Replaces the whole list. The new record is filled apart and swapped in at the end, so a
// directory that cannot be added leaves the command's record as it was. The field values stay
// empty because ReadDirs uses only the names.
int WriteDirs(DRX_SyncCommand* command, const std::vector<std::string>& dirs) {
  DRX_ConfigObj patterns("ExcludeDirs");
  for (const std::string& dir : dirs) {
    if (!patterns.AddField(dir.c_str(), "")) return 0;
  }
  return command->GetExcludeDirs()->SwapChildren(patterns);
}

int Refuse(Refusal* refusal, Refusal::Kind kind, const char* text) {
  *refusal = {kind, text};
  return 0;
}

// The posted directory: missing, empty or too long is refused.
int PostedDir(DRX_WebData* data, std::string* dir, Refusal* refusal) {
  if (!data->request->form.GetField("exclude_dir", dir) || dir->empty()) {
    return Refuse(refusal, Refusal::kInfo, "Enter a directory to exclude.");
  }
  if (dir->size() >= kMaxDir) return Refuse(refusal, Refusal::kInfo, "Cannot add exclude directory.");
  return 1;
}

}  // namespace

// One page of the table: its URL command and title, whether it addresses one directory by
// "did", its form (a directory field with its button, or a confirmation), and its change.
struct DRX_SyncWebSrv::ExcludeDirPage {
  const char* command;
  const char* title;
  // When set, `did` is read from the URL and checked against the list before `change` may index
  // with it.
  int needsDid;
  const char* button;    // the directory form's submit button; null: a confirmation
  const char* question;  // the confirmation's question
  // Edits the list in memory, and returns 0 with the refusal filled to stop the change. It does
  // not write to the command; the caller does that after a 1.
  int (*change)(DRX_WebData* data, std::vector<std::string>* dirs, u32 did, Refusal* refusal);
};

namespace {

const DRX_SyncWebSrv::ExcludeDirPage kAdd = {
    "add_exclude_dir", "Add Exclude Directory", 0, "Add", nullptr,
    [](DRX_WebData* data, std::vector<std::string>* dirs, u32, Refusal* refusal) {
      std::string dir;
      if (!PostedDir(data, &dir, refusal)) return 0;
      // A directory spelled exactly like an existing one is refused. A new one goes to the end, so
      // the positions of the others do not change.
      for (const std::string& existing : *dirs) {
        if (existing == dir) return Refuse(refusal, Refusal::kInfo, "Cannot add exclude directory.");
      }
      dirs->push_back(dir);
      return 1;
    }};
// `did` indexes without a check here, because ServeExcludeDirPage has compared it with the current
// list before the call. The edited entry keeps its position.
const DRX_SyncWebSrv::ExcludeDirPage kEdit = {
    "edit_exclude_dir", "Edit Exclude Directory", 1, "Save", nullptr,
    [](DRX_WebData* data, std::vector<std::string>* dirs, u32 did, Refusal* refusal) {
      std::string dir;
      if (!PostedDir(data, &dir, refusal)) return 0;
      (*dirs)[did] = dir;
      return 1;
    }};
// Later directories move down by one: after `did` 1 of four is erased, those that were at 2 and 3
// are found at 1 and 2.
const DRX_SyncWebSrv::ExcludeDirPage kDelete = {
    "delete_exclude_dir", "Delete Exclude Directory", 1, nullptr,
    "Are you sure you would like to delete the exclude directory?",
    [](DRX_WebData*, std::vector<std::string>* dirs, u32 did, Refusal*) {
      dirs->erase(dirs->begin() + did);
      return 1;
    }};
const DRX_SyncWebSrv::ExcludeDirPage kDeleteAll = {
    "delete_exclude_dirs", "Delete Exclude Directories", 0, nullptr,
    "Are you sure you would like to delete all exclude directories?",
    [](DRX_WebData*, std::vector<std::string>* dirs, u32, Refusal*) {
      dirs->clear();
      return 1;
    }};

}  // namespace

int DRX_SyncWebSrv::EditExcludeDirsPage(DRX_WebData* data) {
  u32 id = 0;
  std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
  if (command == nullptr) return 1;
  DRX_HttpPage* page = data->Page();
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, DRX_UrlEncode(data->sid).c_str(), id);
  if (!page->OpenPage("Edit Exclude Directories") || !AddPageHeader(data)) return 0;
  page->AddString("<div class='caption'>Edit Exclude Directories</div>");
  const std::vector<std::string> dirs = ReadDirs(command.get());
  if (dirs.empty()) {
    AddInfoMessage(page, 0, 0, "No exclude directories configured.");
  } else {
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='exclude_dirs'>");
    // The loop index becomes the `did` of both links, so it must run over the same ReadDirs order
    // that ServeExcludeDirPage uses to find the directory again.
    for (size_t did = 0; did < dirs.size(); ++did) {
      // Shortened before it is escaped, since cutting escaped text could split an entity.
      page->AddString("<tr><td width=28><img src='resources/exclude_16px.png'></td><td>%s</td><td width=46>",
                      DRX_HtmlText(DRX_BuildShortName(dirs[did], 40)).c_str());
      page->AddString(
          "<a title='Edit Exclude Dir' href='edit_exclude_dir?%s&did=%zu'><img src='resources/options_16px.png'></a>",
          ids.c_str(), did);
      page->AddString(
          "<a title='Delete Exclude Dir' href='delete_exclude_dir?%s&did=%zu'><img "
          "src='resources/delete_16px.png'></a></td></tr>",
          ids.c_str(), did);
    }
    page->AddString("</table>");
  }
  AddToolbar(page, {{"Add Directory", "add_exclude_dir?" + ids},
                    {"Delete All", "delete_exclude_dirs?" + ids},
                    {"Close", "edit_command?" + ids}});
  return AddPageFooter(data);
}

// The four URL handlers differ only in the table row they pass on.
int DRX_SyncWebSrv::AddExcludeDirPage(DRX_WebData* data) { return ServeExcludeDirPage(data, kAdd); }
int DRX_SyncWebSrv::EditExcludeDirPage(DRX_WebData* data) { return ServeExcludeDirPage(data, kEdit); }
int DRX_SyncWebSrv::DeleteExcludeDirPage(DRX_WebData* data) { return ServeExcludeDirPage(data, kDelete); }
int DRX_SyncWebSrv::DeleteExcludeDirsPage(DRX_WebData* data) { return ServeExcludeDirPage(data, kDeleteAll); }

// Serves the pages described by the table rows. A GET shows the row's form; a POST applies
// `row.change` to the list inside ChangeCommand and goes back to the list page. The clone taken at
// the start serves to check `did`, fill the form and name the command in the log, while the change
// itself works on the service's copy.
int DRX_SyncWebSrv::ServeExcludeDirPage(DRX_WebData* data, const ExcludeDirPage& row) {
  const u32 method = data->request->method;
  if (method != DRX_HTTP_GET && method != DRX_HTTP_POST) return 1;
  u32 id = 0;
  std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
  if (command == nullptr) return 1;
  const std::vector<std::string> dirs = ReadDirs(command.get());
  const std::string sid = DRX_UrlEncode(data->sid);
  std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  u32 did = 0;
  if (row.needsDid) {
    std::string text;
    data->urlParams.GetField("did", &text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // strtoul skips leading blanks and takes a sign, so the test of the first character is what
    // refuses " 2" and "-1". The test of `*end` refuses trailing text such as "2x", and the last
    // one refuses a value that does not fit a u32.
    const bool number = !text.empty() && *end == '\0' && text[0] >= '0' && text[0] <= '9' && value <= 0xFFFFFFFFul;
    did = number ? static_cast<u32>(value) : 0;
    if (!number || did >= dirs.size()) return ErrorPage(data, DRX_Format("Invalid exclude directory ID - %" PRIu32, did));
    ids += DRX_Format("&did=%" PRIu32, did);
  }
  if (method == DRX_HTTP_GET) {
    DRX_HttpPage* page = data->Page();
    if (!OpenFormPage(data, row.title, std::string(row.command) + "?" + ids)) return 0;
    if (row.button == nullptr) return AddConfirmation(data, {std::string("<p>") + row.question + "</p>"});
    page->AddString("<div class='caption'>%s</div>", row.title);
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='add_exclude_dir'>");
    page->AddString(
        "<tr><td>Exclude Directory:</td><td><input type='text' class='exclude_dir' name='exclude_dir' "
        "maxlength=%" PRIu32 " value='%s'></td></tr></table>",
        kMaxDir, row.needsDid ? DRX_HtmlAttr(dirs[did]).c_str() : "");
    return CloseFormPage(data, row.button);
  }
  if (!CheckPostToken(data)) return 1;
  const int changed = ChangeCommand(data, id, [&](DRX_SyncCommand* copy, Refusal* refusal) {
    // The list as it is now: a directory that went meanwhile is not addressed by position.
    std::vector<std::string> current = ReadDirs(copy);
    // The range is checked again on the service's copy, as the list may have become shorter since
    // the clone was taken and the row's change indexes with `did` directly.
    if (row.needsDid && did >= current.size()) {
      *refusal = {Refusal::kError, DRX_Format("Invalid exclude directory ID - %" PRIu32, did)};
      return 0;
    }
    return row.change(data, &current, did, refusal) && WriteDirs(copy, current) ? 1 : 0;
  });
  if (!changed) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "%s - %s", command->GetName(), row.title);
  return data->Page()->RedirectTo("edit_exclude_dirs?sid=%s&cid=%" PRIu32, sid.c_str(), id);
}
