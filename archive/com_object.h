// Reference counting for our own implementations of the interfaces in
// sevenzip_abi.h, written once.
//
// class CThing final : public ComObject<CThing, IFoo, IBar> { ... };
//
// The count is atomic (the library calls from its own threads). The object
// deletes itself when the last reference goes: its destructor stays private
// and the class names `friend ComObject;` so only Release can delete it.
#pragma once

#include <atomic>
#include <cstdint>

#include "archive/sevenzip_abi.h"

namespace archive {

template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  uint32_t AddRef() override { return ++m_refCount; }
  uint32_t Release() override {
    const uint32_t left = --m_refCount;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

  // Ends a QueryInterface: `found` is the interface asked for, or null when
  // the object has none by that id. A found interface carries a new reference.
  HRESULT Answer(void** object, void* found) {
    if (!object) return E_INVALIDARG;
    *object = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<uint32_t> m_refCount{0};
};

}  // namespace archive
