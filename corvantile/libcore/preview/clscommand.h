// The settings of a classification command (DRX_ClsCommand) with its embedded copy and
// delete settings (DRX_CopyCommand, DRX_DelCommand): plain records with their record form.
// Running such a command is not done here.
#pragma once

#include <string>

#include "libbase/drx_list.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_logoptions.h"

// Keeps the settings of a classification command together with a copy command and a delete command
// that it owns by value. The three are independent: each has its own inputs, performance mode and
// delays, and setting the mode of the outer one leaves the embedded ones as they are. SetPerfMode
// overwrites both delays, so a delay of one's own has to be set after it. Questions about copy
// flags and administrator privileges put to the outer command are answered by its embedded copy
// command. Serialize and Deserialize extend the base command's record form, and both return 0 on
// failure.
class DRX_ConfigObj;

// Copy flag bits read by the commands (the copy flags of the sync keywords).
inline constexpr u32 DRX_CLS_COPY_SHOW_PROGRESS = 0x40;
inline constexpr u32 DRX_CLS_COPY_VERIFY = 0x80;
// The three switches are separate bits of one word; together they make 0x4C0.
inline constexpr u32 DRX_CLS_COPY_COMPRESSED = 0x400;
// The bits whose copying needs administrator privileges (security, owner, auditing).
inline constexpr u32 DRX_CLS_COPY_ADMIN_BITS = 0x2 | 0x8 | 0x20;

// The inputs of a command: items named by a path, value 0 for a directory.
class DRX_ClsInputs : public DRX_List<u32> {
 public:
  // Returns 0 for a null or empty path, as AddInput does.
  int AddInputDir(const char* path) { return AddInput(0, path); }
  int AddInput(u32 value, const char* path);
  // The number of directories (value 0) and of other inputs; always 1.
  int GetInputCounts(u32* dirs, u32* others) const;
  // Adds one child record under the key with an entry for each input; 0 when a part cannot be
  // added.
  int Serialize(DRX_ConfigObj* record, const char* key) const;
  // Replaces the inputs only if the whole list is valid. A missing key returns 1 and keeps the
  // present ones, and an invalid entry returns 0 and keeps them too.
  int Deserialize(DRX_ConfigObj* record, const char* key);
};

// One u32 setting of a command and its record key (the records walk these tables).
template <typename C>
struct DRX_ClsSetting {
  const char* key;
  // A pointer to a member, not to a value, so one constant table serves every object of the class.
  // It fits u32 members only, which is why yes/no settings such as move_ are u32 as well.
  u32 C::*member;
};

// What to copy, where to and how. The delay and mode getters override those of KRL_Command, so
// code that holds the base type sees the values kept here.
class DRX_CopyCommand : public KRL_Command {
 public:
  explicit DRX_CopyCommand(KRL_ConfigUser* options = nullptr) : KRL_Command(options) {}

  int IsMove() const { return move_; }
  // Stores 0 or 1, whatever non-zero value is passed; Deserialize writes the member directly and
  // does not pass through here.
  void SetMove(int move) { move_ = move != 0; }
  u32 GetMaxScanThreads() const { return max_scan_threads_; }
  void SetMaxScanThreads(u32 v) { max_scan_threads_ = v; }
  u32 GetStreamCount() const { return stream_count_; }
  void SetStreamCount(u32 v) { stream_count_ = v; }
  u32 GetOverwriteMode() const { return overwrite_mode_; }
  void SetOverwriteMode(u32 v) { overwrite_mode_ = v; }
  u32 GetNamingMode() const { return naming_mode_; }
  void SetNamingMode(u32 v) { naming_mode_ = v; }
  u32 GetBlockDelay() override { return block_delay_; }
  // Call it after SetPerfMode, which would otherwise overwrite the value. The mode itself stays as
  // it was.
  void SetBlockDelay(u32 v) { block_delay_ = v; }
  u32 GetFileDelay() override { return file_delay_; }
  void SetFileDelay(u32 v) { file_delay_ = v; }
  u32 GetPerfMode() override { return perf_mode_; }
  // MEDIUM: file delay 5, block delay 1; LOW: 50, 20; any other mode: 0, 0.
  void SetPerfMode(u32 mode) override;

  // Returns the whole flag word, so the progress, verify and compression switches are in it too.
  u32 GetCopyMetaData() const { return copy_flags_; }
  // Replaces the whole word, switches included: after SetVerify(1), passing 0x2 leaves 0x2 and
  // verification is off again. Use AddMetaDataFlags to keep the bits already set.
  void SetCopyMetaData(u32 flags) { copy_flags_ = flags; }
  void AddMetaDataFlags(u32 bits) { copy_flags_ |= bits; }
  int GetShowProgress() const { return HasFlag(DRX_CLS_COPY_SHOW_PROGRESS); }
  void SetShowProgress(int on) { SetFlag(DRX_CLS_COPY_SHOW_PROGRESS, on); }
  int GetVerify() const { return HasFlag(DRX_CLS_COPY_VERIFY); }
  // Changes the flag bit only; the verify mode is a separate number and is not touched.
  void SetVerify(int on) { SetFlag(DRX_CLS_COPY_VERIFY, on); }
  int IsCompressedCopy() const { return HasFlag(DRX_CLS_COPY_COMPRESSED); }
  void SetCompressedCopy(int on) { SetFlag(DRX_CLS_COPY_COMPRESSED, on); }
  // One of the three bits is enough. They make 0x2A, so flags 0x88 need the privileges (0x8 is
  // set) and 0xC0 do not.
  int AreAdminPrivilegesRequired() const { return (copy_flags_ & DRX_CLS_COPY_ADMIN_BITS) != 0; }

  u32 GetCopyMode() const { return copy_mode_; }
  void SetCopyMode(u32 v) { copy_mode_ = v; }
  u32 GetVerifyMode() const { return verify_mode_; }
  void SetVerifyMode(u32 v) { verify_mode_ = v; }
  u32 GetRetryCount() const { return retry_count_; }
  void SetRetryCount(u32 v) { retry_count_ = v; }
  u32 GetRetryDelay() const { return retry_delay_; }
  void SetRetryDelay(u32 v) { retry_delay_ = v; }
  u32 GetBufferSize() const { return buffer_size_; }
  void SetBufferSize(u32 v) { buffer_size_ = v; }
  u32 GetBufferAlignment() const { return buffer_alignment_; }
  void SetBufferAlignment(u32 v) { buffer_alignment_ = v; }
  // Points into this object, so changes to the list are changes to the command, and the pointer
  // must not outlive it.
  DRX_ClsInputs* GetInputs() { return &inputs_; }
  int AddInputDir(const char* path) { return inputs_.AddInputDir(path); }
  int GetInputCounts(u32* dirs, u32* others) const { return inputs_.GetInputCounts(dirs, others); }
  // Valid until the destination is changed or the command is destroyed.
  const char* GetDestDir() const { return dest_dir_.c_str(); }
  // A path of 4096 bytes or more is refused (report, 0).
  int SetDestDir(const char* dir);

  int Serialize(DRX_ConfigObj* record) override;
  int Deserialize(DRX_ConfigObj* record) override;

 private:
  // The record tables take pointers to the private numbers below, which needs this access.
  friend struct DRX_ClsCommandTables;
  // The comparison reduces the result to 0 or 1; the bare mask would give 0x400 for the
  // compression bit.
  int HasFlag(u32 bit) const { return (copy_flags_ & bit) != 0; }
  // Leaves the other bits alone: clearing 0x40 in 0xC0 gives 0x80.
  void SetFlag(u32 bit, int on) { copy_flags_ = on ? copy_flags_ | bit : copy_flags_ & ~bit; }

  // Each number from here to buffer_alignment_ has a row in the copy table; a new one needs its
  // own row to be saved and loaded.
  u32 move_ = 0;
  u32 max_scan_threads_ = 0;
  u32 stream_count_ = 0;
  u32 overwrite_mode_ = 0;
  u32 naming_mode_ = 0;
  u32 block_delay_ = 0;
  u32 file_delay_ = 0;
  u32 perf_mode_ = 0;
  u32 copy_flags_ = 0;
  u32 copy_mode_ = 0;
  u32 verify_mode_ = 0;
  u32 retry_count_ = 0;
  u32 retry_delay_ = 0;
  u32 buffer_size_ = 0;
  u32 buffer_alignment_ = 0;
  DRX_ClsInputs inputs_;
  std::string dest_dir_;
};

// What to delete and how. There are no setters for the two delays, so they come from SetPerfMode
// or from a loaded record.
class DRX_DelCommand : public KRL_Command {
 public:
  explicit DRX_DelCommand(KRL_ConfigUser* options = nullptr) : KRL_Command(options) {}

  int GetDeleteEmptyDirs() const { return delete_empty_dirs_; }
  void SetDeleteEmptyDirs(int on) { delete_empty_dirs_ = on != 0; }
  int GetWipe() const { return wipe_; }
  // Switches wiping on or off as 0 or 1 and leaves the wipe mode as it is.
  void SetWipe(int on) { wipe_ = on != 0; }
  u32 GetWipeMode() const { return wipe_mode_; }
  void SetWipeMode(u32 v) { wipe_mode_ = v; }
  u32 GetMaxScanThreads() const { return max_scan_threads_; }
  void SetMaxScanThreads(u32 v) { max_scan_threads_ = v; }
  u32 GetDirScanMode() const { return dir_scan_mode_; }
  void SetDirScanMode(u32 v) { dir_scan_mode_ = v; }
  u32 GetStreamCount() const { return stream_count_; }
  void SetStreamCount(u32 v) { stream_count_ = v; }
  u32 GetBlockDelay() override { return block_delay_; }
  u32 GetFileDelay() override { return file_delay_; }
  u32 GetPerfMode() override { return perf_mode_; }
  // MEDIUM: 5, 1; LOW: 50, 20; any other mode: 0, 0.
  void SetPerfMode(u32 mode) override;
  DRX_ClsInputs* GetInputs() { return &inputs_; }
  int AddInputDir(const char* path) { return inputs_.AddInputDir(path); }
  int GetInputCounts(u32* dirs, u32* others) const { return inputs_.GetInputCounts(dirs, others); }

  int Serialize(DRX_ConfigObj* record) override;
  int Deserialize(DRX_ConfigObj* record) override;

 private:
  friend struct DRX_ClsCommandTables;
  u32 delete_empty_dirs_ = 0;
  u32 wipe_ = 0;
  u32 wipe_mode_ = 0;
  u32 max_scan_threads_ = 0;
  u32 dir_scan_mode_ = 0;
  u32 stream_count_ = 0;
  u32 block_delay_ = 0;
  u32 file_delay_ = 0;
  u32 perf_mode_ = 0;
  DRX_ClsInputs inputs_;
};

// Process modes of a classification command.
inline constexpr u32 DRX_CLS_PROCESS_CLASSIFY = 0;
// The highest mode. The table of mode names is checked against it at compile time, so a mode added
// after it needs a new name and a new value here.
inline constexpr u32 DRX_CLS_PROCESS_ZIP_MOVE = 9;

class DRX_ClsCommand : public KRL_Command {
 public:
  explicit DRX_ClsCommand(KRL_ConfigUser* options = nullptr);

  u32 GetProcessMode() const { return u_.process_mode; }
  // Stored without a range check; a value above 9 shows up as "INV" in GetProcessModeName.
  void SetProcessMode(u32 v) { u_.process_mode = v; }
  // "CLASSIFY", "LINK", "COPY", "MOVE", "MOVE-AND-LINK", "EXECUTE", "DELETE", "ZIP",
  // "ZIP-COPY", "ZIP-MOVE"; any other "INV".
  static const char* GetProcessModeName(u32 mode);
  const char* GetProcessModeName() const { return GetProcessModeName(u_.process_mode); }

  // The u32 settings, one accessor pair each.
  struct Numbers {
    u32 process_mode = 0, dir_scan_threads = 0, dir_scan_mode = 0, sorting_mode = 0, dsc_mode = 0;
    u32 report_levels = 0, files_per_class = 0, stream_count = 0, perf_mode = 0, file_delay = 0;
    u32 block_delay = 0, last_task_id = 0, last_report_id = 0, total_files = 0;
    u32 show_users = 0, save_report = 0, save_report_format = 0, save_report_mode = 0;
    u32 send_report = 0, send_report_format = 0, send_report_mode = 0;
    u32 report_history = 0, export_levels = 0, export_per_level = 0;
  };
  // Gives direct access to the stored numbers, past the setters: writing perf_mode here does not
  // adjust the delays.
  Numbers* GetNumbers() { return &u_; }
  u32 GetDirScanThreads() const { return u_.dir_scan_threads; }
  void SetDirScanThreads(u32 v) { u_.dir_scan_threads = v; }
  u32 GetFilesPerClass() const { return u_.files_per_class; }
  void SetFilesPerClass(u32 v) { u_.files_per_class = v; }
  u32 GetTotalFiles() const { return u_.total_files; }
  void SetTotalFiles(u32 v) { u_.total_files = v; }
  // 64 bits wide, so it is kept outside Numbers, whose fields are all u32 to fit the settings
  // table.
  u64 GetTotalSpace() const { return total_space_; }
  void SetTotalSpace(u64 v) { total_space_ = v; }
  // Compared again although the setter stores 0 or 1, because GetNumbers and a loaded record can
  // put other values there.
  int GetShowUsers() const { return u_.show_users != 0; }
  void SetShowUsers(int on) { u_.show_users = on != 0; }
  u32 GetBlockDelay() override { return u_.block_delay; }
  u32 GetFileDelay() override { return u_.file_delay; }
  u32 GetPerfMode() override { return u_.perf_mode; }
  // MEDIUM: file delay 1 (not 5), block delay 1; LOW: 50, 20; any other mode: 0, 0.
  void SetPerfMode(u32 mode) override;

  // The texts, with their limits (bytes, terminator included); a longer text is refused
  // (report, 0) and the old one stays.
  enum Text : u32 {
    // The values index both texts_ and the table of keys and limits, so a new text goes before
    // kTextCount and needs its table row at the same position.
    kLastStartDate, kLastStartTime, kSaveReportFile, kSendReportAddress, kReportTitle, kActionValue,
    kPluginName, kHostName, kTextCount
  };
  // The index must be below kTextCount, as it is not checked here. The pointer holds until that
  // text is changed.
  const char* GetText(Text which) const { return texts_[which].c_str(); }
  int SetText(Text which, const char* text);
  const char* GetPluginName() const { return GetText(kPluginName); }
  int SetPluginName(const char* name) { return SetText(kPluginName, name); }
  const char* GetReportTitle() const { return GetText(kReportTitle); }
  int SetReportTitle(const char* title) { return SetText(kReportTitle, title); }

  DRX_EmailOptions* GetSendReportOptions() { return &send_report_options_; }
  DRX_CopyCommand* GetCopyCommand() { return &copy_; }
  DRX_DelCommand* GetDelCommand() { return &delete_; }
  // Reads the embedded copy command's flags, so they are changed through GetCopyCommand.
  u32 GetCopyMetaData() const { return copy_.GetCopyMetaData(); }
  int AreAdminPrivilegesRequired() const { return copy_.AreAdminPrivilegesRequired(); }
  DRX_ClsInputs* GetInputs() { return &inputs_; }
  int AddInputDir(const char* path) { return inputs_.AddInputDir(path); }
  int AddInput(u32 value, const char* path) { return inputs_.AddInput(value, path); }

  // The copy and delete commands go into child records of their own, which keeps keys they share
  // with this command, such as "PerfMode" and "Inputs", apart.
  int Serialize(DRX_ConfigObj* record) override;
  // A record without the copy, delete or report option part is accepted, and that part keeps its
  // values. After a failure the object may be partly changed.
  int Deserialize(DRX_ConfigObj* record) override;

 private:
  Numbers u_;
  u64 total_space_ = 0;
  std::string texts_[kTextCount];
  DRX_EmailOptions send_report_options_;
  // Constructed with the same options pointer as the outer command, as is the delete command.
  DRX_CopyCommand copy_;
  DRX_DelCommand delete_;
  // The inputs of the classification itself; those of copy_ and delete_ are separate lists, and
  // adding here does not reach them.
  DRX_ClsInputs inputs_;
};
