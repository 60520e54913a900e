// DRX_Sound and DRX_SoundList: the sounds played on events (type, enabled flag, sound file,
// description). The product's sound lists derive from DRX_SoundList and fill their defaults
// in Init; playing a sound is the GUI's business.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

class KRL_Config;

// Directory below the product's root directory that holds the sound files.
inline constexpr const char* DRX_SOUNDS_DIR = "sounds";

class DRX_Sound : public DRX_Object {
 public:
  DRX_Sound() = default;
  DRX_Sound(u32 type, int enabled, const char* fileName, const char* description);

  u32 GetType() const { return d_.type; }
  void SetType(u32 type) { d_.type = type; }
  int IsEnabled() const { return d_.enabled; }
  void SetEnabled(int enabled) { d_.enabled = enabled != 0; }
  // A path of at most 4095 bytes; a longer one is refused (report, 0).
  const char* GetFileName() const { return d_.file_name.c_str(); }
  int SetFileName(const char* fileName);
  // A display text, cut at 259 bytes. 1.
  const char* GetDescription() const { return d_.description.c_str(); }
  int SetDescription(const char* description);

  int SetContent(const DRX_Sound* other);
  // "Type", "Enabled", "FileName", "Description".
  int Serialize(DRX_ConfigObj* record) const;
  // Absent keys keep the current values; a too long file name fails the read (0, nothing
  // changed).
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 type = 0;
    int enabled = 0;
    std::string file_name;
    std::string description;
  };
  Data d_;
};

// The sounds in order; a sound's list item id is its type. The list owns its sounds and
// cannot be copied.
class DRX_SoundList : public DRX_OwningList<DRX_Sound> {
 public:
  DRX_SoundList() = default;

  // Virtual slot 2: empties the list and adds the defaults of the product (none here;
  // derived lists add theirs with AddSound). 1 on success.
  virtual int Init(KRL_Config* config);

  // The sound of that type (the item id); 0 when there is none.
  int GetSound(u32 id, DRX_Sound** sound) const;
  int ClearAll();

  // One child record "Sound" per sound, in order.
  int Serialize(DRX_ConfigObj* record) const;
  // Replaces the list by the "Sound" children of record; a type listed twice keeps its first
  // entry (level-4 report). On failure the list is unchanged.
  int Deserialize(DRX_ConfigObj* record);

  // The path a sound file name stands for: an absolute name as it is; a relative one below
  // "<root directory>/sounds" of the product configuration when it has a root directory,
  // else as it is. "" when the result does not fit 4096 bytes.
  static std::string ResolveSoundFile(KRL_Config* config, const char* fileName);

 protected:
  // Appends a sound with the file name resolved against the product configuration. 0 (with
  // a report) when the type is listed already or the texts do not fit.
  int AddSound(KRL_Config* config, u32 type, int enabled, const char* file, const char* description);
};
