// The order of the launcher's install status codes along the pipeline. The
// window and its worker threads post them from different threads (the
// download thread reports "downloaded" after handing the package on, and the
// window may already report the verification), so neighbours can arrive
// swapped; tests compare them in this order.
#pragma once

#include <algorithm>
#include <vector>

namespace testsupport {

inline int PipelineRank(int status) {
  static const int kOrder[] = {1, 4, 6, 5, 8, 7, 9, 10, 2, 11, 12, 3};
  const int* found = std::find(std::begin(kOrder), std::end(kOrder), status);
  return static_cast<int>(found - std::begin(kOrder));
}

// The codes sorted by their place in the pipeline; repeats keep their order.
inline std::vector<int> InPipelineOrder(std::vector<int> codes) {
  std::stable_sort(codes.begin(), codes.end(), [](int a, int b) { return PipelineRank(a) < PipelineRank(b); });
  return codes;
}

}  // namespace testsupport
