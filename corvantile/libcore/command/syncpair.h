// DRX_SyncPair: one directory pair of a sync command (source, destination, optional second
// destination, their sync modes), its record form, checks and printing. The engine's saved
// state of a stateful pair hangs on it while a run is under way; the pair does not own it.
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SyncPairState;
class DRX_XmlExporter;
class DRX_XmlElement;

// Size of a Validate message buffer that holds every pair and command message.
inline constexpr u32 DRX_SYNC_MESSAGE_SIZE = 260;
// The second-destination mode of a stateful two-way second destination (sync mode 8 + 1).
inline constexpr u32 DRX_DEST2_MODE_TWO_WAY_STATE = 9;

// How a record reader treats a stored value that is out of range.
enum DRX_RecordReadMode : u32 {
  // Loading a stored file: the value is repaired (the unknown mode, a clamp or the default)
  // and a warning (level 4) says so; the object is loaded.
  DRX_READ_REPAIR = 0,
  // Values that come in (requests, imports): the first bad value fails the read with a
  // message; the caller discards the object.
  DRX_READ_STRICT = 1,
};

class DRX_SyncPair : public DRX_Object {
 public:
  // Id 0, sync mode 0, no second destination, empty paths, recursive.
  DRX_SyncPair() = default;
  ~DRX_SyncPair() override = default;

  // ---- accessors ----
  u32 GetId() const { return id_; }
  // The command sets the id when it adds the pair; ids are unique within a command.
  void SetId(u32 id) { id_ = id; }
  u32 GetSyncMode() const { return sync_mode_; }
  // 0 to 8; anything else is refused (report, 0).
  int SetSyncMode(u32 mode);
  u32 GetDest2Mode() const { return dest2_mode_; }
  // 0 (no second destination) or its sync mode + 1 (1 to 9); anything else is refused.
  int SetDest2Mode(u32 mode);
  const char* GetSource() const { return source_.c_str(); }
  const char* GetDest() const { return dest_.c_str(); }
  const char* GetDest2() const { return dest2_.c_str(); }
  // Paths of up to 4095 bytes; a longer or null path is refused (report, 0) and the old
  // value stays. Paths are never cut.
  int SetSource(const char* path);
  int SetDest(const char* path);
  int SetDest2(const char* path);
  int GetRecursive() const { return recursive_; }
  void SetRecursive(int recursive) { recursive_ = recursive != 0 ? 1 : 0; }
  // The engine's saved state of the pair during a run (owned by the engine; not copied).
  DRX_SyncPairState* GetState() const { return state_; }
  void SetState(DRX_SyncPairState* state) { state_ = state; }

  // ---- copies (through a temporary record "SyncPair"; the state pointer is not copied) ----
  int SetContent(DRX_SyncPair* source);
  // A new pair, or null ("Cannot create sync pair object" when it cannot be made). The
  // caller owns it.
  DRX_SyncPair* Clone();

  // ---- record: "Id", "SyncMode", "Recursive", "Source", "Dest", "Dest2", "Dest2Mode" ----
  virtual int Serialize(DRX_ConfigObj* record);
  // Absent keys keep the current value. Bad stored values are repaired with a warning: an
  // unknown sync mode or second-destination mode becomes 0xFFFFFFFF (Validate then refuses
  // to run the pair), an over-long path becomes empty, a flag other than 0/1 becomes 1.
  virtual int Deserialize(DRX_ConfigObj* record);
  // The same read; with DRX_READ_STRICT the first bad value fails (0) with a message in
  // `message` (at least DRX_SYNC_MESSAGE_SIZE bytes; may be null).
  int Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size);

  // ---- the pair's element of the command XML document (built with the XML module) ----
  int ExportXml(DRX_XmlExporter* exporter);
  int ImportXml(DRX_XmlElement* element);

  // ---- checks ----
  // 1 when the pair can be run; else 0 with the first reason in message (64 bytes
  // suffice): "The source directory is empty", "The destination directory is empty", then
  // CheckDistinctDirs ("The source and destination directories are identical", "The source
  // and the second destination directories are identical", "The specified destination
  // directories are identical"), "Invalid sync mode", then, with a second destination,
  // "Invalid second destination sync mode", "The second destination directory is empty".
  int Validate(char* message, u32 size);
  // 1 when no two of the pair's directories are the same path once normalised ("/", "."
  // and ".." resolved as text; links are not looked up); else 0 with Validate's message for
  // it. Empty directories, and the second one without its mode, are not compared. Every way
  // that adds or changes a command applies it, and a run refuses to start without it.
  int CheckDistinctDirs(char* message, u32 size) const;
  // The first of the pair's directories (source, destination, and the second destination
  // with its mode) that is not an absolute path, as it stands (expand first to judge it as a
  // run reads it); empty when every one is. Empty directories are not looked at: Validate
  // refuses them.
  std::string FindRelativeDir() const;
  // The same check on the directories themselves, as a run finds them when it starts: 1
  // when no two of the pair's directories are one directory (the same device and inode, a
  // link or a bind mount taken as the run takes it), else 0 with CheckDistinctDirs's message
  // for those two. A directory that does not exist (yet) is no other's.
  int CheckDistinctRoots(char* message, u32 size) const;
  // 0 when a directory of this pair equals one of `other` (normalised, ASCII case ignored);
  // nested directories are no conflict.
  int CrossCheckDirs(DRX_SyncPair* other);
  // 1 when sources, destinations, second destinations and both modes are equal (byte for byte).
  int Compare(DRX_SyncPair* other);
  // 1 when both texts have the same length and are equal with ASCII letters as capitals.
  static int CompareNoCase(const char* a, const char* b);
  // 1 when the source or destination (or, with a second destination, that path) begins
  // with two backslashes (a network location as the user wrote it).
  int ProcessesNetworkLocations();
  // Expands environment references in the three paths (a result that fails or is empty
  // leaves the path as it was). 1.
  int ExpandEnvStrings();
  // One path as ExpandEnvStrings would leave it.
  static std::string ExpandEnvPath(const std::string& path);
  // The pair as ShowInfo prints it.
  std::string BuildInfoText();
  // Prints BuildInfoText() to standard output. 1.
  int ShowInfo();

 protected:
  // 0 when the two paths are identical once normalised (ASCII case ignored).
  int CrossCheckDirs(const char* a, const char* b);

 private:
  // The pair check with `identify` naming each directory (empty: not compared): 0 with the
  // message of the first two that it names alike.
  int CheckDirs(const std::function<std::string(const std::string&)>& identify, char* message, u32 size) const;

  u32 id_ = 0;
  u32 sync_mode_ = 0;
  u32 dest2_mode_ = 0;
  std::string source_;
  std::string dest_;
  std::string dest2_;
  i32 recursive_ = 1;
  DRX_SyncPairState* state_ = nullptr;  // the engine's; set and cleared by the engine
};
