#include "RequestTrace.h"

namespace quorin {

Q_LOGGING_CATEGORY(RequestTrace, "quorin.request", QtInfoMsg)

}  // namespace quorin
