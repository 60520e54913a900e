// Sounds and sound lists: records, lookups by type and the resolution of sound files.

#include "libkrl/krl_sound.h"

#include <memory>
#include <new>
#include <set>
#include <vector>

#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"

// ---------------------------------------------------------------------------------------
// DRX_Sound

DRX_Sound::DRX_Sound(u32 type, int enabled, const char* fileName, const char* description) {
  d_.type = type;
  d_.enabled = enabled != 0;
  // A constructor cannot return a failure, so a refused file name marks the object invalid and
  // AddSound checks IsValid before listing it. A long description is only cut, so its result is
  // not looked at.
  if (!SetFileName(fileName)) SetValid(0);
  SetDescription(description);
}

int DRX_Sound::SetFileName(const char* fileName) {
  return KRL_StoreText(&d_.file_name, fileName, DRX_MAX_PATH, KRL_TEXT_REFUSE, "DRX_Sound::SetFileName");
}

int DRX_Sound::SetDescription(const char* description) {
  return KRL_StoreText(&d_.description, description, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_Sound::SetDescription");
}

int DRX_Sound::SetContent(const DRX_Sound* other) {
  if (other == nullptr) return 0;
  if (other != this) d_ = other->d_;
  return 1;
}

int DRX_Sound::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // The chain stops at the first field that cannot be added, which leaves the earlier fields in
  // the record; the caller must discard a record after a 0.
  return record->AddField("Type", d_.type) && record->AddField("Enabled", d_.enabled) &&
         record->AddField("FileName", d_.file_name) && record->AddField("Description", d_.description);
}

int DRX_Sound::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_Sound::Deserialize";
  // Reads into a copy and moves it into place at the end, so a refused file name leaves the sound
  // as it was.
  Data next = d_;
  if (!KRL_ReadText(record, "FileName", &next.file_name, DRX_MAX_PATH, KRL_TEXT_REFUSE, kWhere)) return 0;
  KRL_ReadText(record, "Description", &next.description, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  // The result is ignored on purpose: next already holds the current value, which stays when the
  // key is absent.
  record->GetField("Type", &next.type);
  KRL_ReadFlag(record, "Enabled", &next.enabled);
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SoundList

int DRX_SoundList::Init(KRL_Config* /*config*/) { return ClearAll(); }

// Compares the type held by the sound itself, not the list item's id, so it follows a later
// SetType. A null sound makes it a plain test for existence, as AddSound uses it. The sound handed
// out still belongs to the list.
int DRX_SoundList::GetSound(u32 id, DRX_Sound** sound) const {
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetType() == id) {
      if (sound != nullptr) *sound = item->GetData();
      return 1;
    }
  }
  return 0;
}

int DRX_SoundList::ClearAll() { return Clear(); }

std::string DRX_SoundList::ResolveSoundFile(KRL_Config* config, const char* fileName) {
  if (fileName == nullptr) return std::string();
  std::string path = fileName;
  // With root "/opt/app", "ding.wav" becomes "/opt/app/sounds/ding.wav", and a trailing slash on
  // the root is not doubled. An empty name stays empty instead of turning into the bare directory.
  if (!path.empty() && path[0] != '/' && config != nullptr && *config->GetRootDir() != '\0') {
    std::string dir = config->GetRootDir();
    if (dir.back() != '/') dir.push_back('/');
    path = dir + DRX_SOUNDS_DIR + "/" + path;
  }
  // The limit counts the terminating NUL, so the longest path that passes has DRX_MAX_PATH - 1
  // bytes.
  return path.size() < DRX_MAX_PATH ? path : std::string();
}

int DRX_SoundList::AddSound(KRL_Config* config, u32 type, int enabled, const char* file, const char* description) {
  if (GetSound(type, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SoundList::AddSound: Sound type %" PRIu32 " already listed", type);
    return 0;
  }
  const std::string path = ResolveSoundFile(config, file);
  // An empty result has two causes: no file was asked for, which is a valid sound without a file,
  // or the path was too long. Only a non-empty input tells them apart.
  if (path.empty() && file != nullptr && *file != '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SoundList::AddSound: Sound file path too long - %s", file);
    return 0;
  }
  std::unique_ptr<DRX_Sound> sound(new (std::nothrow) DRX_Sound(type, enabled, path.c_str(), description));
  // The unique_ptr keeps the sound until the list has accepted it, so a failure on the way frees
  // it; release() follows only after the add succeeded.
  if (!sound || !sound->IsValid() || !AddItemToTail(sound.get(), type)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SoundList::AddSound: Cannot add sound %" PRIu32, type);
    return 0;
  }
  sound.release();
  return 1;
}

int DRX_SoundList::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("Sound");
    if (child == nullptr || !item->GetData()->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SoundList::Serialize: Cannot serialize sound %" PRIu32,
                   item->GetData()->GetType());
      return 0;
    }
  }
  return 1;
}

int DRX_SoundList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Sounds are collected here first, so running out of memory while reading returns with the old
  // list still in place.
  std::vector<std::unique_ptr<DRX_Sound>> read;
  std::set<u32> types;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    // The record's children are fields of several kinds; only nested records named "Sound" count
    // and the rest are passed over.
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    if (child == nullptr || !child->HasName("Sound")) continue;
    std::unique_ptr<DRX_Sound> sound(new (std::nothrow) DRX_Sound());
    if (!sound) return 0;
    if (!sound->Deserialize(child)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SoundList::Deserialize: Sound with an invalid file name skipped");
      continue;
    }
    // The type is noted only after the sound was read, so a skipped sound with a bad file name
    // does not block a later valid one of the same type.
    if (!types.insert(sound->GetType()).second) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SoundList::Deserialize: Repeated sound type %" PRIu32 " skipped",
                   sound->GetType());
      continue;
    }
    read.push_back(std::move(sound));
  }
  // From here the list is replaced as a whole: a record without a "Sound" child leaves it empty.
  Clear();
  for (auto& sound : read) {
    if (!AddItemToTail(sound.get(), sound->GetType())) return 0;
    sound.release();
  }
  return 1;
}
