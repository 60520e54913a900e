// Whole-tree record encoding and its checked decoder (format in docs/record-format.md).
// Node: kind byte, name length + name (absent for an unnamed node), then for a text field
// a has-value byte and value length + value, for a record the child count and children.

#include "libbase/drx_record_codec.h"

#include <algorithm>
#include <new>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"

namespace {

// Every node takes at least two bytes (kind and name length, has-value or child count).
constexpr u64 kMinNodeBytes = 2;

// What glibc's malloc hands out for a request of `bytes` on a 64-bit system: the size and
// an 8-byte header rounded up to 16, at least 32.
u64 HeapChunk(u64 bytes) { return std::max<u64>(32, (bytes + 8 + 15) & ~u64{15}); }

// Walks the tree depth first, appending to one shared buffer. `nodes` counts over the whole walk,
// while depth is passed down per level. After an error `out` holds a partial encoding, which the
// caller has to discard.
struct Encoder {
  std::string out;
  u32 nodes = 0;

  u32 Node(const DRX_Field& node, u32 depth) {
    // The root comes in at depth 1, and the decoder tests the same two limits in the same way, so
    // a tree that passes here is not refused there for depth or count.
    if (depth > DRX_RECORD_MAX_DEPTH || ++nodes > DRX_RECORD_MAX_NODES) return DRX_ERR_RECORD_TOO_LARGE;
    const DRX_ConfigObj* record = nullptr;
    if (node.IsRecord()) {
      record = dynamic_cast<const DRX_ConfigObj*>(&node);
      if (record == nullptr) return DRX_ERR_RECORD_FORMAT;
    } else if (node.GetType() != DRX_FIELD_TYPE_TEXT) {
      return DRX_ERR_RECORD_FORMAT;
    }
    u8 kind = record ? DRX_NODE_RECORD : DRX_NODE_TEXT_FIELD;
    // A null name and a name of length 0 stay distinct: an unnamed text field starts with 0x81,
    // one with a zero-length name with 0x01 0x00.
    if (node.GetName() == nullptr) kind |= DRX_NODE_UNNAMED;
    out.push_back(static_cast<char>(kind));
    if (node.GetName() != nullptr) {
      if (node.GetNameLength() > DRX_RECORD_MAX_NAME) return DRX_ERR_RECORD_TOO_LARGE;
      DRX_AppendVarint(&out, node.GetNameLength());
      out.append(node.GetName(), node.GetNameLength());
    }
    if (record != nullptr) {
      // The count is written before the children, so it must equal the number of nodes the loop
      // visits; otherwise the decoder would take the bytes of one node for another.
      DRX_AppendVarint(&out, record->GetFieldList()->Count());
      for (const DRX_Field* child = record->GetHead(); child != nullptr; child = child->GetNext()) {
        u32 error = Node(*child, depth + 1);
        if (error != DRX_ERR_NONE) return error;
      }
      return DRX_ERR_NONE;
    }
    // A null value is the single byte 0; an empty but present value is 1 followed by length 0.
    if (node.GetValue() == nullptr) {
      out.push_back('\0');
      return DRX_ERR_NONE;
    }
    if (node.GetValueLength() > DRX_RECORD_MAX_VALUE) return DRX_ERR_RECORD_TOO_LARGE;
    out.push_back('\1');
    DRX_AppendVarint(&out, node.GetValueLength());
    out.append(node.GetValue(), node.GetValueLength());
    return DRX_ERR_NONE;
  }
};

struct Decoder {
  const u8* data;
  size_t length;
  size_t pos;
  DRX_RecordDecodeBudget* budget;
  u32 nodes = 0;
  bool overBudget = false;

  // Charges a node before it is made; false once the budget would be passed.
  bool Charge(bool record, bool named, u32 nameLength, bool hasValue, u32 valueLength) {
    const u64 cost = DRX_RecordNodeCost(record, named, nameLength, hasValue, valueLength);
    // Compares with what is left instead of adding to `used`, so nothing can overflow, and the min
    // keeps the subtraction from wrapping when `used` is already past the limit. With maxBytes 100
    // and used 80, a cost of 32 exceeds the remaining 20 and `used` stays 80.
    if (cost > budget->maxBytes - std::min(budget->used, budget->maxBytes)) {
      overBudget = true;
      return false;
    }
    budget->used += cost;
    return true;
  }

  // Cannot wrap: the entry point checks the start position, and each read moves `pos` only after
  // checking that the bytes are there.
  size_t Remaining() const { return length - pos; }

  bool Byte(u8* value) {
    if (pos >= length) return false;
    *value = data[pos++];
    return true;
  }

  bool Varint(u32* value) { return DRX_ReadVarint(data, length, &pos, value) != 0; }

  // A length followed by that many bytes, at most `limit`.
  bool Bytes(u32 limit, const char** bytes, u32* size) {
    // The size is checked before `pos` moves. The result points into the input buffer, so it has
    // to be copied before that buffer goes away.
    if (!Varint(size) || *size > limit || *size > Remaining()) return false;
    *bytes = reinterpret_cast<const char*>(data + pos);
    pos += *size;
    return true;
  }

  // Decodes one node into *out; false on any malformed input.
  bool Node(u32 depth, std::unique_ptr<DRX_Field>* out) {
    if (depth > DRX_RECORD_MAX_DEPTH || ++nodes > DRX_RECORD_MAX_NODES) return false;
    u8 kind = 0;
    if (!Byte(&kind)) return false;
    bool unnamed = (kind & DRX_NODE_UNNAMED) != 0;
    // Only the unnamed flag is removed; any other stray bit leaves an unknown kind, which is
    // refused.
    kind &= static_cast<u8>(~DRX_NODE_UNNAMED);
    if (kind != DRX_NODE_TEXT_FIELD && kind != DRX_NODE_RECORD) return false;
    const char* name = nullptr;
    u32 nameLength = 0;
    if (!unnamed && !Bytes(DRX_RECORD_MAX_NAME, &name, &nameLength)) return false;

    if (kind == DRX_NODE_RECORD) {
      if (!Charge(true, !unnamed, nameLength, false, 0)) return false;
      std::unique_ptr<DRX_ConfigObj> record(new (std::nothrow) DRX_ConfigObj(nullptr));
      if (!record || (!unnamed && !record->SetName(name, nameLength))) return false;
      u32 count = 0;
      // Bounds the loop by the input that is left before any child is made: a count of 3 needs at
      // least 6 bytes, so it fails with 5 remaining. The product is computed in 64 bits.
      if (!Varint(&count) || count > DRX_RECORD_MAX_NODES || count * kMinNodeBytes > Remaining()) return false;
      for (u32 i = 0; i < count; ++i) {
        std::unique_ptr<DRX_Field> child;
        if (!Node(depth + 1, &child)) return false;
        // The child belongs to the unique_ptr until release() hands it to the list; adding at the
        // tail keeps the encoded order.
        child->SetParent(record.get());
        record->GetFieldList()->AddItemToTail(child.release());
      }
      *out = std::move(record);
      return true;
    }

    u8 hasValue = 0;
    if (!Byte(&hasValue) || hasValue > 1) return false;
    const char* value = nullptr;
    u32 valueLength = 0;
    if (hasValue && !Bytes(DRX_RECORD_MAX_VALUE, &value, &valueLength)) return false;
    // Charged only now because the cost depends on the value length, but still before the field
    // and its buffers are allocated.
    if (!Charge(false, !unnamed, nameLength, hasValue != 0, valueLength)) return false;
    std::unique_ptr<DRX_Field> field(new (std::nothrow) DRX_Field("", nullptr));
    if (!field || !field->IsValid()) return false;
    // Without this the node could come back with a name, and encoding it again would give
    // different bytes.
    if (unnamed) field->ClearName();
    else if (!field->SetName(name, nameLength)) return false;
    if (hasValue && !field->SetValue(value, valueLength)) return false;
    *out = std::move(field);
    return true;
  }
};

void SetError(u32* error, u32 code) {
  if (error) *error = code;
}

}  // namespace

void DRX_AppendVarint(std::string* out, u32 value) {
  // Low seven bits go first, with the top bit set while more follow: 300 becomes 0xAC 0x02. Zero
  // still takes one byte.
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

int DRX_ReadVarint(const u8* data, size_t length, size_t* position, u32* value) {
  u64 result = 0;
  // Works on a copy, so *position and *value change only on success.
  size_t pos = *position;
  // Five groups carry 35 bits, hence the 64-bit result and the range check below. A fifth byte
  // that still has its top bit set ends the loop and fails.
  for (int i = 0; i < 5; ++i) {
    if (pos >= length) return 0;
    u8 byte = data[pos++];
    result |= static_cast<u64>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // Refuse values past 32 bits and padded forms (a final zero group after the first).
      if (result > 0xFFFFFFFFu || (i > 0 && byte == 0)) return 0;
      *value = static_cast<u32>(result);
      *position = pos;
      return 1;
    }
  }
  return 0;
}

int DRX_EncodeRecordTree(const DRX_ConfigObj& record, std::string* out, u32* error) {
  if (out == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  try {
    Encoder encoder;
    // Encodes into the encoder's own string, so *out is not touched until the whole tree has
    // succeeded.
    u32 code = encoder.Node(record, 1);
    if (code != DRX_ERR_NONE) {
      SetError(error, code);
      return 0;
    }
    // Swapped when possible: the encoding may hold secrets that callers wipe.
    if (out->empty()) out->swap(encoder.out);
    else out->append(encoder.out);
  } catch (const std::bad_alloc&) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  return 1;
}

u64 DRX_RecordNodeCost(bool record, bool named, u32 nameLength, bool hasValue, u32 valueLength) {
  // Lengths are widened to 64 bits before the 2 is added. A 10-byte name asks for 12 bytes and is
  // charged 32; a 40-byte name asks for 42 and is charged 64.
  u64 cost = HeapChunk(record ? sizeof(DRX_ConfigObj) : sizeof(DRX_Field));
  if (named) cost += HeapChunk(u64{nameLength} + 2);
  if (hasValue) cost += HeapChunk(u64{valueLength} + 2);
  return cost;
}

int DRX_DecodeRecordTree(const void* data, size_t length, size_t* position, std::unique_ptr<DRX_ConfigObj>* out,
                         u32* error) {
  DRX_RecordDecodeBudget unbounded;
  return DRX_DecodeRecordTree(data, length, position, out, &unbounded, error);
}

int DRX_DecodeRecordTree(const void* data, size_t length, size_t* position, std::unique_ptr<DRX_ConfigObj>* out,
                         DRX_RecordDecodeBudget* budget, u32* error) {
  // Null data with length 0 passes this test, as does a position at the very end; both then fail
  // as a format error when the first byte is read.
  if ((data == nullptr && length > 0) || position == nullptr || out == nullptr || budget == nullptr ||
      *position > length) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  // The decoder advances its own copy of the position. Charges add to whatever budget->used
  // already holds, so a budget reused without a reset limits the sum of its decodings.
  Decoder decoder{static_cast<const u8*>(data), length, *position, budget};
  std::unique_ptr<DRX_Field> root;
  bool ok = false;
  try {
    // A lone text field is a valid node but not a valid root.
    ok = decoder.Node(1, &root) && root->IsRecord();
  } catch (const std::bad_alloc&) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  if (!ok) {
    SetError(error, decoder.overBudget ? DRX_ERR_RECORD_TOO_LARGE : DRX_ERR_RECORD_FORMAT);
    return 0;
  }
  // The cast relies on the IsRecord check above. Bytes after the tree are no error here; a caller
  // that expects none must compare *position with the length. *error is not written on success.
  out->reset(static_cast<DRX_ConfigObj*>(root.release()));
  *position = decoder.pos;
  return 1;
}
