// The exception classes of the platform. Every failure that the table, windowing and run-time
// services report is one of these, thrown by value and caught by reference; a handler for a
// class also catches its descendants. The message is fixed at construction.
#pragma once

#include "Export.h"

#include <exception>
#include <string>

namespace quorin {

class QUORIN_EXPORT Exception : public std::exception {
public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}

  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// A run-time failure of one of the services, named after its cause.
class QUORIN_EXPORT EConvertError : public Exception { using Exception::Exception; };
class QUORIN_EXPORT EListError : public Exception { using Exception::Exception; };
class QUORIN_EXPORT EOutOfResources : public Exception { using Exception::Exception; };
class QUORIN_EXPORT EInvalidOperation : public Exception { using Exception::Exception; };

// Table services; EDBEngineError (DB.h) carries the engine's own error stack.
class QUORIN_EXPORT EDatabaseError : public Exception { using Exception::Exception; };

}  // namespace quorin
