// Classification, copy and delete settings: performance modes, inputs and record form.
#include "libcore/preview/clscommand.h"

#include <iterator>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_recordtext.h"

namespace {

// Converts the classification, copy and delete settings to configuration records and back, and
// derives the delays that belong to a performance mode. Numbers are driven by tables that pair a
// record key with a member pointer, and saving and loading walk the same table, so one row covers
// both directions. The classification command nests its copy and delete commands as child records,
// and each of the three writes its own list of inputs. Loading stops at the first failure and
// returns 0, but what was read before that stays in the object.
constexpr u32 kPerfMedium = 1;
constexpr u32 kPerfLow = 2;

// The delays of a performance mode: MEDIUM gives (mediumFileDelay, 1), LOW (50, 20).
void ApplyPerfMode(u32 mode, u32 mediumFileDelay, u32* perf, u32* fileDelay, u32* blockDelay) {
  *perf = mode;
  *fileDelay = mode == kPerfMedium ? mediumFileDelay : mode == kPerfLow ? 50 : 0;
  *blockDelay = mode == kPerfMedium ? 1 : mode == kPerfLow ? 20 : 0;
}

// The limits count the terminator, so the longest path kept has 4095 bytes.
constexpr u32 kPathSize = 4096;
constexpr u32 kNameSize = 260;
constexpr u32 kDateSize = 64;

struct TextRow {
  const char* key;
  u32 size;
};
// Indexed by DRX_ClsCommand::Text, so the rows must stay in the order of that enum: kReportTitle
// is 4 and finds "ReportTitle" here. A swapped pair would store texts under each other's key and
// limit.
constexpr TextRow kClsTexts[] = {
    {"LastStartDate", kDateSize}, {"LastStartTime", kDateSize}, {"SaveReportFile", kPathSize},
    {"SendReportAddress", kNameSize}, {"ReportTitle", kNameSize}, {"ActionValue", kPathSize},
    {"PluginName", kNameSize},    {"HostName", kNameSize},
};
// Catches a missing or extra row, but not a wrong order.
static_assert(std::size(kClsTexts) == DRX_ClsCommand::kTextCount);

// The process mode is the index, for example 4 gives "MOVE-AND-LINK", so a new name must go at the
// position of its mode.
constexpr const char* kProcessModes[] = {"CLASSIFY", "LINK",   "COPY",     "MOVE",    "MOVE-AND-LINK",
                                         "EXECUTE",  "DELETE", "ZIP", "ZIP-COPY", "ZIP-MOVE"};
// The highest mode is 9, hence ten names.
static_assert(std::size(kProcessModes) == DRX_CLS_PROCESS_ZIP_MOVE + 1);

template <typename C, size_t N>
void SaveNumbers(const C& object, const DRX_ClsSetting<C> (&table)[N], DRX_ConfigObj* record) {
  // Zero values are written like others, so a saved record states each setting instead of relying
  // on defaults.
  for (const auto& row : table) record->AddField(row.key, object.*row.member);
}

// Absent keys keep their values; a key of another type fails the read.
template <typename C, size_t N>
int LoadNumbers(C* object, const DRX_ClsSetting<C> (&table)[N], DRX_ConfigObj* record) {
  // Values go straight into the object, so rows ahead of a failing one have already changed it.
  for (const auto& row : table) {
    if (record->IsFieldExists(row.key) && !record->GetField(row.key, &(object->*row.member))) return 0;
  }
  return 1;
}

}  // namespace

// The record keys of each command's numbers (a friend, to reach the members).
struct DRX_ClsCommandTables {
  // The keys are the stored format: after renaming one, a record saved earlier would look as if
  // the setting were absent, and the load would keep the current value without an error. The
  // struct stands outside the unnamed namespace because the header's friend declarations name it
  // there.
  static constexpr DRX_ClsSetting<DRX_CopyCommand> kCopy[] = {
      {"Move", &DRX_CopyCommand::move_},
      {"MaxScanThreads", &DRX_CopyCommand::max_scan_threads_},
      {"StreamCount", &DRX_CopyCommand::stream_count_},
      {"OverwriteMode", &DRX_CopyCommand::overwrite_mode_},
      {"NamingMode", &DRX_CopyCommand::naming_mode_},
      {"BlockDelay", &DRX_CopyCommand::block_delay_},
      {"FileDelay", &DRX_CopyCommand::file_delay_},
      {"PerfMode", &DRX_CopyCommand::perf_mode_},
      {"CopyFlags", &DRX_CopyCommand::copy_flags_},
      {"CopyMode", &DRX_CopyCommand::copy_mode_},
      {"VerifyMode", &DRX_CopyCommand::verify_mode_},
      {"RetryCount", &DRX_CopyCommand::retry_count_},
      {"RetryDelay", &DRX_CopyCommand::retry_delay_},
      {"BufferSize", &DRX_CopyCommand::buffer_size_},
      {"BufferAlignment", &DRX_CopyCommand::buffer_alignment_},
  };
  // The performance mode and its two delays are separate rows, so loading restores the stored
  // delays and does not work them out from the mode again.
  static constexpr DRX_ClsSetting<DRX_DelCommand> kDelete[] = {
      {"DeleteEmptyDirs", &DRX_DelCommand::delete_empty_dirs_},
      {"Wipe", &DRX_DelCommand::wipe_},
      {"WipeMode", &DRX_DelCommand::wipe_mode_},
      {"MaxScanThreads", &DRX_DelCommand::max_scan_threads_},
      {"DirScanMode", &DRX_DelCommand::dir_scan_mode_},
      {"StreamCount", &DRX_DelCommand::stream_count_},
      {"BlockDelay", &DRX_DelCommand::block_delay_},
      {"FileDelay", &DRX_DelCommand::file_delay_},
      {"PerfMode", &DRX_DelCommand::perf_mode_},
  };
};

namespace {

using N = DRX_ClsCommand::Numbers;
// Covers the 24 fields of DRX_ClsCommand::Numbers. No compile-time check ties the two together: a
// field added there without a row here is neither saved nor loaded.
constexpr DRX_ClsSetting<N> kClsNumbers[] = {
    {"ProcessMode", &N::process_mode},       {"DirScanThreads", &N::dir_scan_threads},
    {"DirScanMode", &N::dir_scan_mode},      {"SortingMode", &N::sorting_mode},
    {"DscMode", &N::dsc_mode},               {"ReportLevels", &N::report_levels},
    {"FilesPerClass", &N::files_per_class},  {"StreamCount", &N::stream_count},
    {"PerfMode", &N::perf_mode},             {"FileDelay", &N::file_delay},
    {"BlockDelay", &N::block_delay},         {"LastTaskId", &N::last_task_id},
    {"LastReportId", &N::last_report_id},    {"TotalFiles", &N::total_files},
    {"ShowUsers", &N::show_users},           {"SaveReport", &N::save_report},
    {"SaveReportFormat", &N::save_report_format}, {"SaveReportMode", &N::save_report_mode},
    {"SendReport", &N::send_report},         {"SendReportFormat", &N::send_report_format},
    {"SendReportMode", &N::send_report_mode}, {"ReportHistory", &N::report_history},
    {"ExportLevels", &N::export_levels},     {"ExportPerLevel", &N::export_per_level},
};

}  // namespace

// ---- inputs ----

int DRX_ClsInputs::AddInput(u32 value, const char* path) {
  // Empty paths are refused here because Deserialize rejects a list that contains one.
  if (path == nullptr || *path == '\0') return 0;
  return AddItemToTail(value, path);
}

int DRX_ClsInputs::GetInputCounts(u32* dirs, u32* others) const {
  u32 d = 0, o = 0;
  // The conditional picks which counter is incremented: values 0, 0 and 1 give two directories and
  // one other input.
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) ++(item->GetData() == 0 ? d : o);
  if (dirs != nullptr) *dirs = d;
  if (others != nullptr) *others = o;
  return 1;
}

int DRX_ClsInputs::Serialize(DRX_ConfigObj* record, const char* key) const {
  // The child record is added for an empty list too. Loading it then empties the target's list,
  // whereas a missing key would leave that list alone.
  DRX_ConfigObj* list = record->AddConfigObj(key);
  if (list == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    // The children share the key "Input", which is why reading walks the fields in order and does
    // not look them up by key.
    DRX_ConfigObj* input = list->AddConfigObj("Input");
    if (input == nullptr || !input->AddField("Path", item->GetName()) || !input->AddField("Value", item->GetData())) {
      return 0;
    }
  }
  return 1;
}

int DRX_ClsInputs::Deserialize(DRX_ConfigObj* record, const char* key) {
  DRX_ConfigObj* list = nullptr;
  // A failed lookup is an error, but success with a null list means the key is absent, and the
  // current inputs are kept.
  if (!KRL_FindChildRecord(record, key, &list, "DRX_ClsInputs::Deserialize")) return 0;
  if (list == nullptr) return 1;
  // Collected apart first, so an invalid entry halfway through leaves the object's own inputs
  // untouched.
  DRX_List<u32> read;
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    // The cast gives null for a field that is not a record, and such a field makes the whole list
    // invalid.
    auto* input = dynamic_cast<DRX_ConfigObj*>(field);
    std::string path;
    u32 value = 0;
    if (input == nullptr || !input->GetField("Path", &path) || path.empty() || !input->GetField("Value", &value)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsInputs::Deserialize: Invalid input in %s", key);
      return 0;
    }
    read.AddItemToTail(value, path.c_str());
  }
  // Reached only when every entry was valid. Clearing first makes the load replace the inputs
  // instead of adding to them.
  Clear();
  for (auto* item = read.GetHead(); item != nullptr; item = item->GetNext()) AddInput(item->GetData(), item->GetName());
  return 1;
}

// ---- copy and delete settings ----

void DRX_CopyCommand::SetPerfMode(u32 mode) { ApplyPerfMode(mode, 5, &perf_mode_, &file_delay_, &block_delay_); }

int DRX_CopyCommand::SetDestDir(const char* dir) {
  return KRL_StoreText(&dest_dir_, dir, kPathSize, KRL_TEXT_REFUSE, "DRX_CopyCommand::SetDestDir");
}

int DRX_CopyCommand::Serialize(DRX_ConfigObj* record) {
  if (!KRL_Command::Serialize(record)) return 0;
  SaveNumbers(*this, DRX_ClsCommandTables::kCopy, record);
  // The inputs are not written when the destination cannot be added.
  return record->AddField("DestDir", dest_dir_) && inputs_.Serialize(record, "Inputs");
}

int DRX_CopyCommand::Deserialize(DRX_ConfigObj* record) {
  // The chain stops at the first part that fails. The inputs come last and are replaced as a whole
  // or not at all, while the numbers and the destination may already have changed by then.
  return KRL_Command::Deserialize(record) && LoadNumbers(this, DRX_ClsCommandTables::kCopy, record) &&
         KRL_ReadText(record, "DestDir", &dest_dir_, kPathSize, KRL_TEXT_REFUSE, "DRX_CopyCommand::Deserialize") &&
         inputs_.Deserialize(record, "Inputs");
}

void DRX_DelCommand::SetPerfMode(u32 mode) { ApplyPerfMode(mode, 5, &perf_mode_, &file_delay_, &block_delay_); }

int DRX_DelCommand::Serialize(DRX_ConfigObj* record) {
  if (!KRL_Command::Serialize(record)) return 0;
  SaveNumbers(*this, DRX_ClsCommandTables::kDelete, record);
  return inputs_.Serialize(record, "Inputs");
}

int DRX_DelCommand::Deserialize(DRX_ConfigObj* record) {
  // The same steps as for the copy settings, without a destination.
  return KRL_Command::Deserialize(record) && LoadNumbers(this, DRX_ClsCommandTables::kDelete, record) &&
         inputs_.Deserialize(record, "Inputs");
}

// ---- classification command ----

DRX_ClsCommand::DRX_ClsCommand(KRL_ConfigUser* options)
    : KRL_Command(options), send_report_options_(3, 3, 0), copy_(options), delete_(options) {}

const char* DRX_ClsCommand::GetProcessModeName(u32 mode) {
  // Mode 9 gives "ZIP-MOVE" and 10 gives "INV", so a mode loaded from a record can be printed
  // without a check beforehand.
  return mode < std::size(kProcessModes) ? kProcessModes[mode] : "INV";
}

void DRX_ClsCommand::SetPerfMode(u32 mode) { ApplyPerfMode(mode, 1, &u_.perf_mode, &u_.file_delay, &u_.block_delay); }

int DRX_ClsCommand::SetText(Text which, const char* text) {
  // Both texts_ and kClsTexts are indexed by this value; kTextCount itself is one past the end and
  // is refused too.
  if (which >= kTextCount) return 0;
  return KRL_StoreText(&texts_[which], text, kClsTexts[which].size, KRL_TEXT_REFUSE, kClsTexts[which].key);
}

int DRX_ClsCommand::Serialize(DRX_ConfigObj* record) {
  if (!KRL_Command::Serialize(record)) return 0;
  SaveNumbers(u_, kClsNumbers, record);
  // Written apart from the table because its rows can only point to u32 members.
  record->AddField("TotalSpace", total_space_);
  for (u32 i = 0; i < kTextCount; ++i) record->AddField(kClsTexts[i].key, texts_[i]);
  // Both children are requested up front, and their null checks wait until the return expression,
  // ahead of each use.
  DRX_ConfigObj* copy = record->AddConfigObj("CopyCommand");
  DRX_ConfigObj* del = record->AddConfigObj("DelCommand");
  return send_report_options_.Serialize(record, "SendReportOptions") && copy != nullptr && copy_.Serialize(copy) &&
         del != nullptr && delete_.Serialize(del) && inputs_.Serialize(record, "Inputs");
}

int DRX_ClsCommand::Deserialize(DRX_ConfigObj* record) {
  if (!KRL_Command::Deserialize(record) || !LoadNumbers(&u_, kClsNumbers, record)) return 0;
  // Follows the rule of LoadNumbers: an absent key keeps the value, a key of another type fails
  // the load.
  if (record->IsFieldExists("TotalSpace") && !record->GetField("TotalSpace", &total_space_)) return 0;
  for (u32 i = 0; i < kTextCount; ++i) {
    if (!KRL_ReadText(record, kClsTexts[i].key, &texts_[i], kClsTexts[i].size, KRL_TEXT_REFUSE,
                      "DRX_ClsCommand::Deserialize")) {
      return 0;
    }
  }
  // These stay null when the record has no such child, and the embedded command then keeps its
  // present settings.
  DRX_ConfigObj* copy = nullptr;
  DRX_ConfigObj* del = nullptr;
  if (!KRL_FindChildRecord(record, "CopyCommand", &copy, "DRX_ClsCommand::Deserialize") ||
      !KRL_FindChildRecord(record, "DelCommand", &del, "DRX_ClsCommand::Deserialize")) {
    return 0;
  }
  // Absent parts are passed over, while a part that is present but unreadable fails the whole
  // load. If the delete settings fail, the copy settings have already been replaced.
  return (!record->IsFieldExists("SendReportOptions") || send_report_options_.Deserialize(record, "SendReportOptions")) &&
         (copy == nullptr || copy_.Deserialize(copy)) && (del == nullptr || delete_.Deserialize(del)) &&
         inputs_.Deserialize(record, "Inputs");
}
