// DRX_ConfigObj: children, typed values (decimal text, locale-independent), copying and
// comparison of whole trees, and the bridges to the tree codec, record files and
// encryption (drx_record_codec, drx_record_file, drx_crypto).

#include "libbase/drx_configobj.h"

#include <charconv>
#include <cstring>
#include <new>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_record_codec.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"

namespace {

// Holds a tree in which a record links text fields and further records in a list, and edits,
// encodes, stores and seals that tree. Operations that replace a record's content first build the
// new content in a separate record and hand it over with SwapChildren near the end, so a failed
// step leaves the old children in place. Numbers travel as text: AddNumber writes what ParseNumber
// reads back. Copying, comparing and counting recurse through the children, while the cycle checks
// walk the parent pointers upwards.
constexpr const char* kEncryptedField = "EncryptedData";
// Binds sealed records to their use; a sealed blob from elsewhere does not open here.
constexpr char kEncryptionContext[] = "DRX_ConfigObj:EncryptedData:1";

void SetError(u32* error, u32 code) {
  if (error) *error = code;
}

// Lengths are compared first, so memcmp stays within both names. Two names of length 0 are equal
// without touching their pointers, which may be null.
int SameName(const DRX_Field* a, const DRX_Field* b) {
  if (a->GetNameLength() != b->GetNameLength()) return 0;
  return a->GetNameLength() == 0 || std::memcmp(a->GetName(), b->GetName(), a->GetNameLength()) == 0;
}

// The first child whose name has exactly the bytes of `named`'s name.
DRX_Field* FindSameName(const DRX_FieldList& list, const DRX_Field* named) {
  // An unnamed field never counts as a duplicate, so several of them can pass the duplicate check.
  if (named->GetName() == nullptr) return nullptr;
  for (DRX_Field* f = list.GetHead(); f != nullptr; f = f->GetNext()) {
    if (f->GetName() != nullptr && SameName(f, named)) return f;
  }
  return nullptr;
}

// The whole value must be one number that fits T. For a u16, "80" is stored, while "80x", " 80",
// "-1", "70000" and an empty value return 0 and leave *out alone.
template <typename T>
int ParseNumber(const DRX_Field* field, T* out) {
  if (field == nullptr || out == nullptr || field->GetValue() == nullptr) return 0;
  const char* begin = field->GetValue();
  const char* end = begin + field->GetValueLength();
  T value{};
  auto result = std::from_chars(begin, end, value);
  if (begin == end || result.ec != std::errc() || result.ptr != end) return 0;
  *out = value;
  return 1;
}

// Testing against the room left avoids a wrapped sum: for a = 0xFFFFFFF0 and b = 0x20 the room is
// 0xFFFFFFDF, a is larger, and the result stays at 0xFFFFFFFF.
u32 SaturatingAdd(u32 a, u32 b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// A deep copy of one child (text field or record).
std::unique_ptr<DRX_Field> CopyNode(const DRX_Field* node) {
  // Records must be recognised first, because they are fields too and the text branch would lose
  // their children. The copy constructor calls CopyChildren, which comes back here for each child,
  // so the recursion covers the whole depth.
  if (const auto* record = dynamic_cast<const DRX_ConfigObj*>(node)) {
    std::unique_ptr<DRX_ConfigObj> copy(new (std::nothrow) DRX_ConfigObj(*record));
    if (!copy || !copy->IsValid()) return nullptr;
    return copy;
  }
  std::unique_ptr<DRX_Field> copy(new (std::nothrow) DRX_Field("", nullptr));
  if (!copy || !copy->CopyFrom(const_cast<DRX_Field*>(node))) return nullptr;
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and copies

DRX_ConfigObj::DRX_ConfigObj() : DRX_Field(nullptr, nullptr, DRX_FIELD_TYPE_RECORD) {}

DRX_ConfigObj::DRX_ConfigObj(const char* name, DRX_ConfigObj* parent)
    : DRX_Field(name, parent, DRX_FIELD_TYPE_RECORD) {}

DRX_ConfigObj::DRX_ConfigObj(DRX_ConfigObj* parent) : DRX_Field(nullptr, parent, DRX_FIELD_TYPE_RECORD) {}

// Without this overload a literal nullptr would fit both the name and the parent constructor and
// the call would be ambiguous.
DRX_ConfigObj::DRX_ConfigObj(std::nullptr_t) : DRX_Field(nullptr, nullptr, DRX_FIELD_TYPE_RECORD) {}

// The base is built afresh rather than copied, so the new record does not inherit the parent of
// the other. A constructor cannot return a failure, so callers such as Clone and CopyNode have to
// test IsValid before using the copy.
DRX_ConfigObj::DRX_ConfigObj(const DRX_ConfigObj& other) : DRX_Field(nullptr, nullptr, DRX_FIELD_TYPE_RECORD) {
  bool ok = other.GetName() == nullptr || SetName(other.GetName(), other.GetNameLength());
  if (!ok || !CopyChildren(other, this)) {
    children_.Clear();
    SetValid(0);
  }
}

DRX_ConfigObj::~DRX_ConfigObj() = default;

// On failure the children copied so far stay in `into`; the callers therefore pass a record that
// they clear or throw away.
int DRX_ConfigObj::CopyChildren(const DRX_ConfigObj& source, DRX_ConfigObj* into) {
  for (const DRX_Field* child = source.GetHead(); child != nullptr; child = child->GetNext()) {
    std::unique_ptr<DRX_Field> copy = CopyNode(child);
    if (!copy) return 0;
    copy->SetParent(into);
    into->children_.AddItemToTail(copy.release());
  }
  return 1;
}

int DRX_ConfigObj::CopyFrom(DRX_Field* source) {
  if (source == nullptr) return 0;
  if (source == this) return 1;
  // Everything that can fail is done on temp. It has no parent and no link to this record, so
  // SwapChildren cannot refuse it afterwards.
  DRX_ConfigObj temp;
  if (source->GetName() != nullptr && !temp.SetName(source->GetName(), source->GetNameLength())) return 0;
  auto* record = dynamic_cast<DRX_ConfigObj*>(source);
  if (record != nullptr && !CopyChildren(*record, &temp)) return 0;
  TakeName(temp);
  if (record != nullptr) SwapChildren(temp);  // the old children leave with temp
  return 1;
}

// The caller owns the returned record.
DRX_Field* DRX_ConfigObj::Clone() {
  std::unique_ptr<DRX_ConfigObj> copy(new (std::nothrow) DRX_ConfigObj(*this));
  if (!copy || !copy->IsValid()) return nullptr;
  return copy.release();
}

// ---------------------------------------------------------------------------------------
// Tree slots

u32 DRX_ConfigObj::GetDataSize() {
  // The sum sticks at 0xFFFFFFFF instead of wrapping, so an oversized tree never appears to need
  // only a small buffer.
  u32 size = SaturatingAdd(GetNameSize(), 11);
  for (DRX_Field* child = GetHead(); child != nullptr; child = child->GetNext()) {
    size = SaturatingAdd(size, child->GetDataSize());
  }
  return size;
}

u32 DRX_ConfigObj::GetFieldCount() { return children_.Count(); }

int DRX_ConfigObj::GetFieldByIndex(u32 index, DRX_Field** out) { return children_.GetItemByPos(index, out); }

int DRX_ConfigObj::GetFieldByName(const char* name, DRX_Field** out) { return children_.GetItem(name, out); }

u32 DRX_ConfigObj::GetTotalFieldCount() {
  // The count starts at 1 for the record itself: a record holding one empty record gives 2, and an
  // empty one gives 1.
  u32 total = 1;
  for (DRX_Field* child = GetHead(); child != nullptr; child = child->GetNext()) {
    total = SaturatingAdd(total, child->GetTotalFieldCount());
  }
  return total;
}

int DRX_ConfigObj::Compare(DRX_Field* other) {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  auto* record = dynamic_cast<DRX_ConfigObj*>(other);
  const char* difference = nullptr;
  // The null test has to stay first, since the field count branch below dereferences record.
  if (record == nullptr || other->GetType() != GetType()) {
    difference = "Different field type";
  } else if (!SameName(this, other)) {
    difference = "Different field name";
  } else if (GetNameSize() != other->GetNameSize()) {
    difference = "Different name length";
  } else if (GetFieldCount() != record->GetFieldCount()) {
    difference = "Different field count";
  }
  if (difference != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "%s", difference);
    return 0;
  }
  DRX_Field* theirs = record->GetHead();
  // Both lists are walked in step and only `mine` is tested for the end; the equal field counts
  // checked above are what keep `theirs` from running out. Order matters: children a, b differ
  // from b, a.
  for (DRX_Field* mine = GetHead(); mine != nullptr; mine = mine->GetNext(), theirs = theirs->GetNext()) {
    if (!mine->Compare(theirs)) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Encoding

int DRX_ConfigObj::Encode(std::string* out, u32* error) const {
  if (out == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  // Encoding goes to a local string, so *out keeps its old content when it fails.
  std::string encoded;
  if (!DRX_EncodeRecordTree(*this, &encoded, error)) return 0;
  *out = std::move(encoded);
  return 1;
}

// `tree` must not lie above or below this record: SwapChildren refuses such a pair, its result is
// not looked at here, and the name has already moved by then.
void DRX_ConfigObj::TakeTree(DRX_ConfigObj& tree) {
  if (&tree == this) return;
  TakeName(tree);
  SwapChildren(tree);
}

int DRX_ConfigObj::Decode(const void* data, size_t length, u32* error) {
  size_t position = 0;
  std::unique_ptr<DRX_ConfigObj> tree;
  if (!DRX_DecodeRecordTree(data, length, &position, &tree, error)) return 0;
  // The check comes before TakeTree so that a refused input changes nothing. A tree of 40 bytes in
  // an input of 41 is refused here, whereas Deserialize accepts it and leaves *position at the
  // rest.
  if (position != length) {  // trailing bytes
    SetError(error, DRX_ERR_RECORD_FORMAT);
    return 0;
  }
  TakeTree(*tree);
  return 1;
}

int DRX_ConfigObj::Serialize(char* buffer, u32 bufferSize, u32* position) {
  // Refusing a position beyond the buffer keeps the subtraction of the remaining room further down
  // from wrapping to a huge value.
  if (buffer == nullptr || position == nullptr || *position > bufferSize) return 0;
  std::string encoded;
  u32 error = DRX_ERR_NONE;
  if (!DRX_EncodeRecordTree(*this, &encoded, &error)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::Serialize: Cannot encode record - %s",
                 DRX_GetErrorText(error).c_str());
    return 0;
  }
  // With bufferSize 100 and *position 90, an encoding of 10 bytes fits and one of 11 is refused
  // with *position unchanged. Passing this test also means that the size fits a u32 and the
  // advanced position cannot overflow.
  if (encoded.size() > bufferSize - *position) return 0;
  std::memcpy(buffer + *position, encoded.data(), encoded.size());
  *position += static_cast<u32>(encoded.size());
  return 1;
}

int DRX_ConfigObj::Deserialize(const char* buffer, u32 bufferSize, u32* position, DRX_ConfigObj* parent) {
  if (buffer == nullptr || position == nullptr) return 0;
  // Decoding advances a local position; the caller's is written only after success.
  size_t at = *position;
  std::unique_ptr<DRX_ConfigObj> tree;
  if (!DRX_DecodeRecordTree(buffer, bufferSize, &at, &tree, nullptr)) return 0;
  TakeName(*tree);
  SwapChildren(*tree);
  // The given parent replaces the old one even when it is null. Only the pointer is set; the
  // record is not added to the parent's children.
  SetParent(parent);
  *position = static_cast<u32>(at);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Adding children

int DRX_ConfigObj::CanAdopt(DRX_Field* field) const {
  if (field == nullptr) return 0;
  // A field sits in one list at a time, through its own links. A linked one must first be taken
  // out, for example with RemoveField.
  if (field->GetList() != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField: Field is already linked - %s",
                 field->GetName() ? field->GetName() : "");
    return 0;
  }
  // A record must not become its own descendant.
  for (const DRX_Field* up = this; up != nullptr; up = up->GetParent()) {
    // The walk starts at this record, so adding a record to itself is refused as well. It sees
    // only ancestors reachable through parent pointers, which is why linking normally sets them.
    if (up == field) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField: Field would contain itself - %s",
                   field->GetName() ? field->GetName() : "");
      return 0;
    }
  }
  return 1;
}

int DRX_ConfigObj::AddField(const char* name, DRX_Field** out, int append, int checkDuplicate) {
  if (checkDuplicate) {
    // Null and empty names are refused only when duplicates are checked; without the check both
    // reach the constructor below.
    if (name == nullptr || *name == '\0') {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField: Invalid field name.");
      return 0;
    }
    if (children_.GetListItem(name) != nullptr) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(15): Duplicate field name - %s", name);
      return 0;
    }
  }
  std::unique_ptr<DRX_Field> field(new (std::nothrow) DRX_Field(name, this));
  // A null name leaves the field invalid but it is still linked, as asked.
  if (!field || (name != nullptr && !field->IsValid())) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField : Cannot create field object");
    return 0;
  }
  // Until here the unique_ptr frees the field on a failed check. From now on the list holds it,
  // and the pointer given through `out` is only borrowed.
  DRX_Field* linked = field.release();
  if (append) children_.AddItemToTail(linked);
  else children_.AddItemToHead(linked);
  if (out) *out = linked;
  return 1;
}

// Adopts an existing field under a new name. The checks run before SetName, so a field refused by
// them keeps its old name and remains the caller's.
int DRX_ConfigObj::AddField(const char* name, DRX_Field* field, int checkDuplicate) {
  if (!CanAdopt(field)) return 0;
  if (name == nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField: Invalid field name.");
    return 0;
  }
  if (checkDuplicate && children_.GetListItem(name) != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(12): Duplicate field name - %s", name);
    return 0;
  }
  if (!field->SetName(name)) return 0;
  field->SetParent(this);
  return children_.AddItemToTail(field);
}

// The field keeps its own name, and no duplicate is looked for.
int DRX_ConfigObj::AddField(DRX_Field* field) {
  if (!CanAdopt(field)) return 0;
  field->SetParent(this);
  return children_.AddItemToTail(field);
}

int DRX_ConfigObj::AddField(DRX_Field* field, int checkDuplicate) {
  if (!CanAdopt(field)) return 0;
  // A hit implies that the field has a name, so the message can print it without a null test.
  if (checkDuplicate && FindSameName(children_, field) != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(13): Duplicate field name - %s", field->GetName());
    return 0;
  }
  field->SetParent(this);
  return children_.AddItemToTail(field);
}

int DRX_ConfigObj::AddField(DRX_Field* field, int checkDuplicate, int setParent) {
  if (!CanAdopt(field)) return 0;
  if (checkDuplicate && FindSameName(children_, field) != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(14): Duplicate field name - %s", field->GetName());
    return 0;
  }
  // Without setParent the field is linked here but keeps its former parent pointer, and the upward
  // walks in CanAdopt and SwapChildren follow that pointer, not the list.
  if (setParent) field->SetParent(this);
  return children_.AddItemToTail(field);
}

int DRX_ConfigObj::AddFieldData(const char* name, const void* data, u32 length, int checkDuplicate) {
  // Null is caught here because the AddField called below would link a nameless field when
  // checkDuplicate is 0.
  if (name == nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField: Invalid field name.");
    return 0;
  }
  DRX_Field* field = nullptr;
  if (!AddField(name, &field, 1, checkDuplicate)) return 0;
  // The field is already linked at this point, so a failed value has to be undone through the
  // list; otherwise an empty field would remain.
  if (!field->SetValue(data, length)) {
    children_.DeleteListItem(field);
    return 0;
  }
  return 1;
}

int DRX_ConfigObj::AddField(const char* name, const char* value, int checkDuplicate) {
  size_t length = value ? std::strlen(value) : 0;
  // The limit is tested before the cast to u32, which would otherwise cut a length silently:
  // 0x100000005 would become 5. A null value counts as length 0.
  if (length > 0xFFFFFFFDu) return 0;
  return AddFieldData(name, value, static_cast<u32>(length), checkDuplicate);
}

int DRX_ConfigObj::AddField(const char* name, const std::string& value, int checkDuplicate) {
  if (value.size() > 0xFFFFFFFDu) return 0;
  return AddFieldData(name, value.data(), static_cast<u32>(value.size()), checkDuplicate);
}

namespace {

// to_chars ignores the locale and, for a double, picks the shortest text that reads back to the
// same value, so 0.1 is stored as "0.1". It writes no terminator, hence the explicit length. 64
// bytes are ample for a u64 (20 digits) and for such a double.
template <typename T>
int AddNumber(DRX_ConfigObj* record, const char* name, T value, int checkDuplicate) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  if (result.ec != std::errc()) return 0;
  return record->AddFieldData(name, text, static_cast<u32>(result.ptr - text), checkDuplicate);
}

}  // namespace

int DRX_ConfigObj::AddField(const char* name, u32 value, int checkDuplicate) {
  return AddNumber(this, name, value, checkDuplicate);
}

int DRX_ConfigObj::AddField(const char* name, u64 value, int checkDuplicate) {
  return AddNumber(this, name, value, checkDuplicate);
}

int DRX_ConfigObj::AddField(const char* name, int value, int checkDuplicate) {
  return AddNumber(this, name, value, checkDuplicate);
}

int DRX_ConfigObj::AddField(const char* name, u16 value, int checkDuplicate) {
  return AddNumber(this, name, value, checkDuplicate);
}

int DRX_ConfigObj::AddField(const char* name, double value, int checkDuplicate) {
  return AddNumber(this, name, value, checkDuplicate);
}

// The child stays owned by this record; callers must not delete the result.
DRX_ConfigObj* DRX_ConfigObj::AddConfigObj(const char* name) {
  DRX_ConfigObj* child = nullptr;
  return AddConfigObj(name, &child) ? child : nullptr;
}

// Names are not checked for duplicates here, so a caller that needs a unique name must look it up
// first.
int DRX_ConfigObj::AddConfigObj(const char* name, DRX_ConfigObj** out) {
  std::unique_ptr<DRX_ConfigObj> child(new (std::nothrow) DRX_ConfigObj(name, this));
  if (!child || !child->IsValid()) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddConfigObj: Cannot create record object");
    return 0;
  }
  DRX_ConfigObj* linked = child.release();
  children_.AddItemToTail(linked);
  if (out) *out = linked;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Reading children

int DRX_ConfigObj::GetField(const char* name, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  DRX_Field* field = children_.GetListItem(name);
  if (field == nullptr) return 0;
  const char* value = field->GetValue() ? field->GetValue() : "";
  u32 length = field->GetValueLength();
  // The byte tested is the first one dropped. For "ab€" (61 62 E2 82 AC) and size 4, length starts
  // at 3; byte 3 is 82, a continuation, so length drops to 2, where E2 starts a character, and
  // "ab" is copied. Size 0 was refused above, so size - 1 cannot wrap.
  if (length > size - 1) {
    // Cut on a UTF-8 character boundary.
    length = size - 1;
    while (length > 0 && (static_cast<u8>(value[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return 1;
}

int DRX_ConfigObj::GetField(const char* name, std::string* value) {
  DRX_Field* field = children_.GetListItem(name);
  if (field == nullptr || value == nullptr) return 0;
  // Copying by length keeps zero bytes inside the value. A field without a value gives an empty
  // string and still returns 1, unlike the numeric getters, which return 0 for it.
  if (field->GetValue() != nullptr) value->assign(field->GetValue(), field->GetValueLength());
  else value->clear();
  return 1;
}

// ParseNumber accepts a null field, so a missing child needs no test of its own in the numeric
// getters.
int DRX_ConfigObj::GetField(const char* name, u32* value) { return ParseNumber(children_.GetListItem(name), value); }

int DRX_ConfigObj::GetField(const char* name, u64* value) { return ParseNumber(children_.GetListItem(name), value); }

int DRX_ConfigObj::GetField(const char* name, int* value) { return ParseNumber(children_.GetListItem(name), value); }

int DRX_ConfigObj::GetField(const char* name, u16* value) { return ParseNumber(children_.GetListItem(name), value); }

int DRX_ConfigObj::GetField(const char* name, double* value) {
  return ParseNumber(children_.GetListItem(name), value);
}

int DRX_ConfigObj::GetField(const char* name, DRX_ConfigObj** out) {
  // The cast gives null both for a missing child and for a text field, so 0 does not tell the two
  // apart.
  auto* record = dynamic_cast<DRX_ConfigObj*>(children_.GetListItem(name));
  if (record == nullptr || out == nullptr) return 0;
  *out = record;
  return 1;
}

// The id is a name, not a position: 42 looks for the child called "42". A u32 has at most 10
// digits, so to_chars cannot fail here and there is room for the terminator.
int DRX_ConfigObj::GetFieldById(u32 id, DRX_Field** out) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text - 1, id);
  *result.ptr = '\0';
  return GetFieldByName(text, out);
}

int DRX_ConfigObj::IsFieldExists(const char* name) {
  DRX_Field* field = nullptr;
  return GetFieldByName(name, &field);
}

// ---------------------------------------------------------------------------------------
// Removing children

int DRX_ConfigObj::DeleteFieldByIndex(u32 index) { return children_.DeleteItemByPos(index); }

int DRX_ConfigObj::DeleteField(const char* name) { return children_.DeleteItem(name); }

// Only 1 or 0 comes back, so the caller must fetch the pointer before this call to be able to take
// the field over. The parent is cleared because a later upward walk would otherwise still pass
// through this record.
int DRX_ConfigObj::RemoveField(const char* name) {
  DRX_Field* field = children_.GetListItem(name);
  if (field == nullptr || !children_.RemoveListItem(field)) return 0;
  field->SetParent(nullptr);
  return 1;
}

int DRX_ConfigObj::Clear() { return children_.Clear(); }

int DRX_ConfigObj::SwapChildren(DRX_ConfigObj& other) {
  if (&other == this) return 1;
  // Two walks are needed: this one finds `other` above this record, the next finds this record
  // above `other`. Either case would hang a record beneath itself.
  for (const DRX_Field* up = this; up != nullptr; up = up->GetParent()) {
    if (up == &other) return 0;
  }
  for (const DRX_Field* up = &other; up != nullptr; up = up->GetParent()) {
    if (up == this) return 0;
  }
  children_.Swap(other.children_);
  // The swap moves the lists but not the parent pointers, which would still name the previous
  // record; both sides are corrected.
  for (DRX_Field* child = GetHead(); child != nullptr; child = child->GetNext()) child->SetParent(this);
  for (DRX_Field* child = other.GetHead(); child != nullptr; child = child->GetNext()) child->SetParent(&other);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Files

int DRX_ConfigObj::Load(const char* fileName, u32* error, u32* fileType, u32* version) {
  std::unique_ptr<DRX_ConfigObj> tree;
  if (!DRX_LoadRecordFile(fileName, &tree, fileType, version, error)) return 0;
  // The tree is swapped in only after a complete load, and the name stored in the file leaves with
  // it.
  SwapChildren(*tree);
  return 1;
}

int DRX_ConfigObj::Save(const char* fileName, u32 fileType, u32 version, u32* error) {
  // A local code lets the failure be logged with its reason even when the caller passes no error
  // pointer.
  u32 code = DRX_ERR_NONE;
  if (!DRX_SaveRecordFile(*this, fileName, fileType, version, &code)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ConfigObj::Save: Cannot save record file %s - %s",
                 fileName ? fileName : "", DRX_GetErrorText(code).c_str());
    SetError(error, code);
    return 0;
  }
  SetError(error, DRX_ERR_NONE);
  return 1;
}

int DRX_ConfigObj::MoveAside(const char* fileName, u32* error) {
  return DRX_MoveRecordFileAside(fileName, nullptr, error);
}

// ---------------------------------------------------------------------------------------
// Encryption

namespace {

// The 32-byte key of a key text; 0 for a null or empty text.
int DeriveKey(const char* keyText, u8 key[DRX_AEAD_KEY_SIZE]) {
  if (keyText == nullptr || *keyText == '\0') return 0;
  return DRX_CalcSHA256(keyText, std::strlen(keyText), key);
}

// Wipes a secret buffer when it goes out of scope.
struct Wiper {
  void* data;
  size_t size;
  ~Wiper() { DRX_Cleanse(data, size); }
};

}  // namespace

int DRX_ConfigObj::Encrypt(const char* keyText, u32 algorithm, u32 flags) {
  u8 key[DRX_AEAD_KEY_SIZE];
  // Declared after key, it is destroyed before it and covers every return below.
  Wiper keyWiper{key, sizeof key};
  if (algorithm != 0 || flags != 0 || !DeriveKey(keyText, key)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::Encrypt: Invalid key or algorithm");
    return 0;
  }
  std::string plain;
  std::string sealed;
  // The context is authenticated with the data, so Decrypt has to pass the same bytes, without the
  // terminator, for the seal to open.
  int ok = Encode(&plain) && DRX_AeadSeal(key, plain.data(), plain.size(), kEncryptionContext,
                                          sizeof kEncryptionContext - 1, &sealed);
  // The wipe stands before the test of ok, so success and failure both pass through it.
  DRX_Cleanse(plain.data(), plain.size());
  if (!ok) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::Encrypt: Cannot encrypt record - %s", GetName() ? GetName() : "");
    return 0;
  }
  DRX_ConfigObj sealedRecord;
  // Base64 turns the sealed bytes into text. Encrypting an already encrypted record simply wraps
  // it again, and it then takes two Decrypt calls to get back.
  if (!sealedRecord.AddField(kEncryptedField, DRX_Base64Encode(sealed.data(), sealed.size()))) return 0;
  SwapChildren(sealedRecord);  // the clear children leave with sealedRecord
  return 1;
}

int DRX_ConfigObj::Decrypt(const char* keyText, u32 algorithm, u32 flags) {
  u8 key[DRX_AEAD_KEY_SIZE];
  Wiper keyWiper{key, sizeof key};
  if (algorithm != 0 || flags != 0 || !DeriveKey(keyText, key)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::Decrypt: Invalid key or algorithm");
    return 0;
  }
  DRX_Field* field = children_.GetListItem(kEncryptedField);
  std::string sealed;
  std::string plain;
  std::unique_ptr<DRX_ConfigObj> tree;
  size_t position = 0;
  // Each step feeds the next and the first failure ends the chain. Encrypt leaves exactly one
  // child, so a field added afterwards makes this fail instead of being lost in the swap. The
  // decoded tree must also use up all the plain bytes.
  int ok = children_.Count() == 1 && field != nullptr && !field->IsRecord() && field->GetValue() != nullptr &&
           DRX_Base64Decode(field->GetValue(), field->GetValueLength(), &sealed) &&
           DRX_AeadOpen(key, sealed.data(), sealed.size(), kEncryptionContext, sizeof kEncryptionContext - 1,
                        &plain) &&
           DRX_DecodeRecordTree(plain.data(), plain.size(), &position, &tree, nullptr) && position == plain.size();
  DRX_Cleanse(plain.data(), plain.size());
  if (!ok) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ConfigObj::Decrypt: Cannot decrypt record - %s", GetName() ? GetName() : "");
    return 0;
  }
  // Only the children are taken; the name sealed with them is dropped, so a record renamed since
  // Encrypt keeps its new name.
  SwapChildren(*tree);
  return 1;
}
