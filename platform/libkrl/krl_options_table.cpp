// Table-driven storage, record form and documentation of the scalar user options.
// The rows themselves are in krl_options_table.h; nothing here names a single option.

#include "libkrl/krl_options_table.h"

#include <cstring>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_secret.h"

namespace {

// Every text default fits its slot, and names are unique.
constexpr bool TableIsSound() {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if (KRL_IsTextOption(row.type)) {
      if (row.text == nullptr || row.width == 0) return false;
      // The width includes the ending zero byte, so a slot of width 16 takes a default of at most
      // 15 bytes.
      if (std::string_view(row.text).size() >= row.width) return false;
    } else if (row.secret) {
      // Secrets are read and written as texts by Serialize and Deserialize, so a number cannot be
      // marked secret.
      return false;
    }
    // Comparing with the earlier rows alone is enough to cover each pair once.
    for (u32 j = 0; j < i; ++j) {
      if (std::string_view(KRL_OPTIONS[j].name) == row.name) return false;
    }
  }
  return true;
}
// Checked while compiling, so a bad row stops the build instead of showing up when ResetDefaults
// or KRL_FindOption runs.
static_assert(TableIsSound(), "user option table: duplicate name, secret number or text default too long");

// The range is tested before the table is read, so an index out of range answers false.
bool IsText(u32 index) { return index < KRL_OPTION_COUNT && KRL_IsTextOption(KRL_OPTIONS[index].type); }

// Parses a stored value as the option's type into the raw number form.
int ParseNumber(const KRL_OptionDef& row, const char* text, u64* out) {
  if (text == nullptr) return 0;
  std::string_view view(text);
  switch (row.type) {
    // Any nonzero number, negative ones included, is stored as 1: "-5" gives 1.
    case KRL_OptionType::Flag: {
      i32 value = 0;
      if (!DRX_ParseI32(view, &value)) return 0;
      *out = value != 0 ? 1 : 0;
      return 1;
    }
    case KRL_OptionType::U16:
    case KRL_OptionType::U32: {
      u32 value = 0;
      if (!DRX_ParseU32(view, &value)) return 0;
      // Parsed as 32 bits and then limited, so "65536" is refused for a U16 rather than wrapping
      // to 0.
      if (row.type == KRL_OptionType::U16 && value > 0xFFFF) return 0;
      *out = value;
      return 1;
    }
    case KRL_OptionType::U64:
      return DRX_ParseU64(view, out);
    case KRL_OptionType::Double: {
      double value = 0;
      if (!DRX_ParseDouble(view, &value)) return 0;
      *out = std::bit_cast<u64>(value);
      return 1;
    }
    // Text types have no number form; Deserialize handles them before it gets here.
    default:
      return 0;
  }
}

// The inverse of ParseNumber: the cast in each case picks the AddField overload for the option's
// own type, and a Double is turned back from its stored bits.
int AddNumberField(DRX_ConfigObj* record, const KRL_OptionDef& row, u64 value) {
  switch (row.type) {
    case KRL_OptionType::Flag:
      return record->AddField(row.name, static_cast<int>(value));
    case KRL_OptionType::U16:
      return record->AddField(row.name, static_cast<u16>(value));
    case KRL_OptionType::U32:
      return record->AddField(row.name, static_cast<u32>(value));
    case KRL_OptionType::U64:
      return record->AddField(row.name, value);
    case KRL_OptionType::Double:
      return record->AddField(row.name, std::bit_cast<double>(value));
    default:
      return 0;
  }
}

}  // namespace

u32 KRL_FindOption(const char* name) {
  if (name == nullptr) return DRX_INVALID_ID;
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    // An exact, case-sensitive match; the table check guarantees that at most one row has the
    // name.
    if (std::strcmp(KRL_OPTIONS[i].name, name) == 0) return i;
  }
  return DRX_INVALID_ID;
}

std::string KRL_GetOptionTypeName(const KRL_OptionDef& row) {
  switch (row.type) {
    case KRL_OptionType::Flag: return "flag";
    case KRL_OptionType::U16: return "u16";
    case KRL_OptionType::U32: return "u32";
    case KRL_OptionType::U64: return "u64";
    case KRL_OptionType::Double: return "double";
    case KRL_OptionType::Text: return DRX_Format("text(%" PRIu32 ")", row.width);
    case KRL_OptionType::Name: return DRX_Format("name(%" PRIu32 ")", row.width);
    case KRL_OptionType::Path: return DRX_Format("path(%" PRIu32 ")", row.width);
  }
  // Reached just for a type value outside the cases above; there is no default case in the switch.
  return "?";
}

std::string KRL_GetOptionDefaultText(const KRL_OptionDef& row) {
  if (KRL_IsTextOption(row.type)) return DRX_Format("\"%s\"", row.text);
  // Two decimals, so a default of 0.5 reads "0.50".
  if (row.type == KRL_OptionType::Double) return DRX_FormatFixed(row.real, 2);
  // Large numbers are shown in hexadecimal: 65535 reads "65535", but 65536 reads "0x10000".
  if (row.number > 0xFFFF) return DRX_Format("0x%" PRIX64, row.number);
  return DRX_Format("%" PRIu64, row.number);
}

// Builds two Markdown tables straight from the option and child record rows, so the documentation
// follows the tables when a row changes.
std::string KRL_FormatOptionsTable() {
  std::string out;
  out += "| option | type | default | group | part | secret | meaning |\n";
  out += "|---|---|---|---|---|---|---|\n";
  for (const KRL_OptionDef& row : KRL_OPTIONS) {
    out += DRX_Format("| `%s` | %s | %s | %s | 0x%" PRIX32 " | %s | %s |\n", row.name, KRL_GetOptionTypeName(row).c_str(),
                      KRL_GetOptionDefaultText(row).c_str(), row.group, row.part, row.secret ? "yes" : "",
                      row.meaning);
  }
  out += "\n| child record | part | content |\n";
  out += "|---|---|---|\n";
  for (const KRL_OptionRecordDef& child : KRL_OPTION_RECORDS) {
    out += DRX_Format("| \"%s\" | 0x%" PRIX32 " | %s |\n", child.key, child.part, child.content);
  }
  return out;
}

// ---- KRL_OptionValues ----

KRL_OptionValues::KRL_OptionValues() { ResetDefaults(); }

void KRL_OptionValues::ResetDefaults() {
  // Sealed values kept by an earlier Deserialize must go as well, or Serialize would still hand
  // them to KRL_WriteSecret.
  for (std::string& sealed : unopened_) sealed.clear();
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if (KRL_IsTextOption(row.type)) {
      numbers_[i] = 0;
      // All texts share one buffer; each row owns the `width` bytes that start at its offset.
      DRX_StrnCpy(&texts_[KRL_OPTION_TEXT_OFFSETS[i]], row.text, row.width);
    } else {
      // A Double is kept as its bit pattern, so that one array of u64 holds every number type.
      numbers_[i] = row.type == KRL_OptionType::Double ? std::bit_cast<u64>(row.real) : row.number;
    }
  }
}

const char* KRL_OptionValues::GetText(u32 index) const {
  // Points into this object, so the text changes with the next SetText or ResetDefaults. A bad
  // index or a number option gives "" and not null.
  return IsText(index) ? &texts_[KRL_OPTION_TEXT_OFFSETS[index]] : "";
}

int KRL_OptionValues::SetText(u32 index, const char* value) {
  if (!IsText(index)) return 0;
  const KRL_OptionDef& row = KRL_OPTIONS[index];
  char* slot = &texts_[KRL_OPTION_TEXT_OFFSETS[index]];
  if (value == nullptr) value = "";
  // The caller passed back what GetText returned; nothing changes, and a sealed value that could
  // not be opened is kept.
  if (value == slot) return 1;
  size_t length = std::strlen(value);
  if (length < row.width) {
    // memmove because the value may point into the slot itself, for example past its first
    // characters; the extra byte is the ending zero.
    std::memmove(slot, value, length + 1);
    unopened_[index].clear();  // a value set replaces the one that could not be opened
    return 1;
  }
  // Only plain display text is cut to fit, and even then the result is 0 so the caller can tell. A
  // shortened name, path or secret would mean something else, so those are refused and the old
  // value stays.
  if (row.type == KRL_OptionType::Text && !row.secret) {
    DRX_StrnCpy(slot, value, row.width);
    return 0;
  }
  // Reports the option's name and the lengths but not the value, which may be a secret.
  DRX_Report()(DRX_LEVEL_WARNING, "KRL_OptionValues::SetText: %s is too long (%zu bytes, at most %" PRIu32 ") - refused",
               row.name, length, row.width - 1);
  return 0;
}

void KRL_OptionValues::ClearSecrets() {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    if (KRL_OPTIONS[i].secret) SetText(i, "");
  }
}

int KRL_OptionValues::SetNumber(u32 index, u64 value) {
  if (index >= KRL_OPTION_COUNT) return 0;
  switch (KRL_OPTIONS[index].type) {
    case KRL_OptionType::Flag:
      // Normalised to 0 or 1, as ParseNumber does for stored values.
      numbers_[index] = value != 0 ? 1 : 0;
      return 1;
    case KRL_OptionType::U16:
      if (value > 0xFFFF) return 0;
      break;
    case KRL_OptionType::U32:
      if (value > 0xFFFFFFFFu) return 0;
      break;
    case KRL_OptionType::U64:
    // The value is taken as the bit pattern of the double, not as a whole number to convert.
    case KRL_OptionType::Double:
      break;
    default:
      return 0;
  }
  numbers_[index] = value;
  return 1;
}

int KRL_OptionValues::Serialize(DRX_ConfigObj* record, u32 secretsMode, u32 parts) const {
  if (record == nullptr) return 0;
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    // Both sides are bit masks: with parts 0x3 a row of part 0x2 is written and a row of part 0x4
    // is passed over.
    if ((row.part & parts) == 0) continue;
    int added;
    if (row.secret) {
      // The sealed form that could not be opened goes along with the text, so KRL_WriteSecret has
      // both to work from.
      added = KRL_WriteSecret(record, row.name, GetText(i), secretsMode, unopened_[i]);
    } else if (KRL_IsTextOption(row.type)) {
      added = record->AddField(row.name, GetText(i));
    } else {
      added = AddNumberField(record, row, numbers_[i]);
    }
    if (!added) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_OptionValues::Serialize: Cannot add field - %s", row.name);
      // Stops at the first failure; the fields added before it stay in the record.
      return 0;
    }
  }
  return 1;
}

int KRL_OptionValues::Deserialize(DRX_ConfigObj* record, u32 secretsMode, u32 parts) {
  if (record == nullptr) return 0;
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if ((row.part & parts) == 0) continue;
    if (row.secret) {
      std::string plain;
      std::string sealed;
      switch (KRL_ReadSecretField(record, row.name, &plain, &sealed, secretsMode)) {
        case KRL_SECRET_READ:
          SetText(i, plain.c_str());
          break;
        case KRL_SECRET_UNOPENED:
          // Must come before the swap: SetText clears unopened_[i], so the other order would lose
          // the sealed value just stored.
          SetText(i, "");
          unopened_[i].swap(sealed);
          break;
        // Any other result leaves the current secret as it is.
        default:
          break;
      }
      // Runs after each outcome, so the opened secret does not linger in this local string.
      KRL_WipeText(&plain);
      continue;
    }
    DRX_Field* field = nullptr;
    if (!record->GetFieldByName(row.name, &field) || field == nullptr) continue;  // absent: keep
    if (field->IsRecord()) {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_OptionValues::Deserialize: %s is a record, not a value - ignored", row.name);
      continue;
    }
    if (KRL_IsTextOption(row.type)) {
      // The limits of SetText apply here too: a plain text that is too long is cut, while a name
      // or path keeps its current value.
      SetText(i, field->GetValue());
      continue;
    }
    u64 number = 0;
    if (ParseNumber(row, field->GetValue(), &number)) {
      // Stored directly, since ParseNumber has already applied the range limits that SetNumber
      // would check.
      numbers_[i] = number;
    } else {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_OptionValues::Deserialize: invalid %s value of %s - ignored",
                   KRL_GetOptionTypeName(row).c_str(), row.name);
    }
  }
  // Ignored or invalid fields do not change the result; just a null record gives 0.
  return 1;
}
