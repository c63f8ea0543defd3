#pragma once

#include <functional>

namespace korvane {

// Asked by a long job between its pieces of work: true ends the job as cancelled (it then
// raises OperationCancelled and leaves nothing half-written behind).
using StopRequested = std::function<bool()>;

}  // namespace korvane
