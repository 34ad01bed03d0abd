// Objects that live until the process ends.
//
// A process-wide object that detached threads may use is made on first use
// and never destroyed: exit runs static destructors while those threads may
// still run, and a destroyed object would be used after it was freed.
//
//   static Thing& thing = platform::KeepUntilExit(std::make_unique<Thing>(...));
#pragma once

#include <memory>

namespace platform {

// Takes the object and never frees it.
template <typename T>
T& KeepUntilExit(std::unique_ptr<T> object) {
  return *object.release();
}

}  // namespace platform
