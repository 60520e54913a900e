// The whole-tree encoding of a record: length-prefixed, so any byte is safe in names and
// values. Files and protocol messages carry records in this form (docs/record-format.md).
// The decoder checks every length and limit and never trusts its input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// Node kinds of the encoding; the flag marks a node without name.
inline constexpr u8 DRX_NODE_TEXT_FIELD = 0x01;
inline constexpr u8 DRX_NODE_RECORD = 0x02;
inline constexpr u8 DRX_NODE_UNNAMED = 0x80;

// Appends the encoding of `record` (its own name, then its children) to *out. Refuses
// (DRX_ERR_RECORD_TOO_LARGE) a tree the decoder would refuse: a name over 10240 bytes, a
// value over 16 MiB, more than 64 levels or more than 1,000,000 nodes. *out is unchanged
// on failure.
int DRX_EncodeRecordTree(const DRX_ConfigObj& record, std::string* out, u32* error);

// Decodes one tree that starts at data[*position] into a new record and advances
// *position past it. Any malformed input gives DRX_ERR_RECORD_FORMAT; *out and *position
// are then unchanged.
int DRX_DecodeRecordTree(const void* data, size_t length, size_t* position, std::unique_ptr<DRX_ConfigObj>* out,
                         u32* error);

// What one decoding may build: every node is charged the heap it takes once decoded
// (DRX_RecordNodeCost) before it is made, and the tree may cost at most maxBytes. `used`
// receives what the decoded tree costs (on failure, what was charged until then).
struct DRX_RecordDecodeBudget {
  u64 maxBytes = ~0ull;
  u64 used = 0;
};
// As above within a budget: a tree that would cost more gives DRX_ERR_RECORD_TOO_LARGE
// (nothing of it is kept). The node, depth, name and value limits hold as well.
int DRX_DecodeRecordTree(const void* data, size_t length, size_t* position, std::unique_ptr<DRX_ConfigObj>* out,
                         DRX_RecordDecodeBudget* budget, u32* error);

// The heap one decoded node holds with glibc's allocator: the object (a record's holds its
// list of children) and its name and value buffers, each rounded up to a heap chunk.
u64 DRX_RecordNodeCost(bool record, bool named, u32 nameLength, bool hasValue, u32 valueLength);

// Unsigned LEB128 of a 32-bit value (1 to 5 bytes).
void DRX_AppendVarint(std::string* out, u32 value);
// Reads one varint at data[*position]; 0 when it is cut off or does not fit in 32 bits.
int DRX_ReadVarint(const u8* data, size_t length, size_t* position, u32* value);
