#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vexlor {

// Base of every error the program raises: a message meant for the user.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// A text that should have been a number was not one.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A file could not be opened.
class EFOpenError : public Exception {
public:
  using Exception::Exception;
};

// Reading or writing an open file failed.
class EInOutError : public Exception {
public:
  using Exception::Exception;
};

} // namespace vexlor
