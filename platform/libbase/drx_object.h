// DRX_Object: the root of every platform and product class.
// It carries the validity word and the virtual Destroy(); it is not copyable,
// so classes that own lists or handles cannot be copied by accident.
#pragma once

#include "libbase/drx_types.h"

class DRX_Object {
 public:
  DRX_Object() = default;
  DRX_Object(const DRX_Object&) = delete;
  DRX_Object& operator=(const DRX_Object&) = delete;
  virtual ~DRX_Object() = default;

  // Deletes the object. Objects that cross module boundaries are freed this way.
  virtual void Destroy() { delete this; }

  // 1 once the constructor completed, 0 when one of its steps failed.
  int IsValid() const { return valid_; }

 protected:
  void SetValid(int valid) { valid_ = valid; }

 private:
  i32 valid_ = 1;
};

// Destroys an object through its virtual Destroy(); does nothing for null.
// Clears the caller's pointer.
template <typename T>
void DRX_Destroy(T*& object) {
  if (object != nullptr) {
    object->Destroy();
    object = nullptr;
  }
}
