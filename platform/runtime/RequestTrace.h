// The trace of key requests: the Qt logging category "quorin.request" (debug messages, off by
// default), written to by the component and by the engines under it.
#pragma once

#include <QLoggingCategory>

namespace quorin {

Q_DECLARE_LOGGING_CATEGORY(RequestTrace)

}  // namespace quorin
