// The trace of key requests: the Qt logging category "quorin.request", written to by the
// component and by the engines under it. Off unless asked for
// (QT_LOGGING_RULES="quorin.request.debug=true", or the client's --verbose), so that a
// program's standard error stays its own.
#pragma once

#include <QLoggingCategory>

namespace quorin {

Q_DECLARE_LOGGING_CATEGORY(RequestTrace)

}  // namespace quorin
