// The category names of the preview classifier, and how a name is read back into what its
// category holds. The classifier makes every name with these functions and the category
// filters read them with the matching parsers, so a name and its parser share one table or
// one template: a parser accepts exactly the names its maker produces.
#pragma once

#include <span>
#include <string>

#include "libbase/drx_time.h"
#include "libbase/drx_types.h"

// ---- size classes (mode 102) ----

// Files of low..high bytes, both included; the last class has no upper end (high is
// UINT64_MAX).
struct DRX_ClsSizeClass {
  const char* name;
  u64 low;
  u64 high;
};
// The seven classes from "Zero-Length Files" to "Huge Files (More Than 1 GB)", by size.
std::span<const DRX_ClsSizeClass> DRX_GetClsSizeClasses();
// The class a size falls into (never null).
const DRX_ClsSizeClass* DRX_GetClsSizeClass(u64 size);
// The class named exactly `name`; null for any other name.
const DRX_ClsSizeClass* DRX_FindClsSizeClass(const std::string& name);

// ---- age classes (mode 105) ----

// Files whose local-day age (today's day number minus the file's) lies in first..last;
// "More Than 5 Years Ago" has no upper end (last INT64_MAX), "in the Future" takes every
// negative age (first INT64_MIN).
struct DRX_ClsAgeClass {
  const char* name;  // "Last Modified Today", ...
  i64 first;
  i64 last;
};
std::span<const DRX_ClsAgeClass> DRX_GetClsAgeClasses();
const DRX_ClsAgeClass* DRX_GetClsAgeClass(i64 age);
const DRX_ClsAgeClass* DRX_FindClsAgeClass(const std::string& name);

// ---- action types (mode 120) ----

// The category of actions of one kind; for the kinds whose name does not depend on it the
// target-exists flag is any (anyTarget 1), otherwise it must equal targetExists.
struct DRX_ClsActionType {
  const char* name;  // "Update Destination File", ...
  i32 kind;          // DRX_SYNC_ACTION_*
  i32 targetExists;
  int anyTarget;
};
std::span<const DRX_ClsActionType> DRX_GetClsActionTypes();
// The category name of an action of `kind` with the target-exists flag; "Unknown Sync
// Action <kind>" for a kind of no row.
std::string DRX_ClsActionTypeName(i32 kind, i32 targetExists);
// The row named exactly `name`; null for any other name (an unknown kind's name included).
const DRX_ClsActionType* DRX_FindClsActionType(const std::string& name);

// ---- names made from a value ----

// Mode 100: "<EXTENSION> Files" with a-z upper-cased and at most DRX_MAX_NAME bytes of the
// extension; "NOEXT Files" for an empty extension.
std::string DRX_ClsExtensionName(const char* extension);
// The extension a name of DRX_ClsExtensionName stands for ("" for "NOEXT Files"); 0 for a
// name it does not make.
int DRX_ParseClsExtensionName(const std::string& name, std::string* extension);

// Mode 108: "Last Modified YYYY-MM-DD".
std::string DRX_ClsDateName(const tagDRX_DATE& date);
int DRX_ParseClsDateName(const std::string& name, tagDRX_DATE* date);

// Mode 122: "Last Modified From HH:00 To HH:59".
std::string DRX_ClsHourName(u32 hour);
int DRX_ParseClsHourName(const std::string& name, u32* hour);

// Mode 128: "Last Modified Mon-YYYY" (month abbreviations of DRX_GetMonthName). The date's
// day is 0 (the whole month).
std::string DRX_ClsMonthName(const tagDRX_DATE& date);
int DRX_ParseClsMonthName(const std::string& name, tagDRX_DATE* date);

// Mode 116: the category of files whose directory has fewer than two levels.
inline constexpr const char* DRX_CLS_NO_DIRECTORY = "NA";
