// Three-way merge of records: what an editor changed in a record it loaded, carried onto the
// record as it stands now, so that fields the editor left alone keep what others stored
// meanwhile. Generic over DRX_ConfigObj trees (options, commands); it knows no field's
// meaning and does not lock anything.
#pragma once

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

// 1 when the two fields are alike: name, type, value bytes and, for records, every child in
// order. Quiet (DRX_ConfigObj::Compare reports the first difference).
int DRX_SameField(DRX_Field* a, DRX_Field* b);

// Applies to `current` the changes from `before` (the record as the editor loaded it) to
// `after` (as the editor left it), and leaves every other field of `current` as it is.
// Children are matched by name:
// - a name held once on every side, by records on every side, is merged inside, field by
//   field, the same way;
// - otherwise the name's fields are one unit (a list of repeated names, a text value, a
//   record that `current` lacks): when the unit differs between `before` and `after`,
//   `current`'s fields of that name are replaced by `after`'s, in place (or appended), and
//   removed when `after` has none;
// - a record whose children the editor reordered is taken whole as `after` has it.
// *changes (optional) receives the number of units changed (0: the editor changed nothing
// and `current` is untouched). 0 when a copy could not be made; `current` is then unchanged.
int DRX_MergeRecordChanges(DRX_ConfigObj* before, DRX_ConfigObj* after, DRX_ConfigObj* current, u32* changes);
