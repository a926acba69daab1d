#pragma once
// The library's exception types. Front ends catch VelkorError once around a whole call.
#include <stdexcept>
#include <string>

namespace velkor {

// Common base of every library error; never thrown on its own.
class VelkorError : public std::runtime_error {
 public:
  explicit VelkorError(const std::string& message) : std::runtime_error(message) {}
};

// Configuration, device, file and argument-combination errors.
class ConfigError : public VelkorError {
 public:
  explicit ConfigError(const std::string& message) : VelkorError(message) {}
};

// The top tone of the grid reaches half the sample rate.
class NyquistError : public ConfigError {
 public:
  explicit NyquistError(const std::string& message) : ConfigError(message) {}
};

// A stream needs more block indices than the 16-bit block header holds.
class EncodeError : public VelkorError {
 public:
  explicit EncodeError(const std::string& message) : VelkorError(message) {}
};

// rigctld connection, I/O and protocol failures.
class PTTError : public VelkorError {
 public:
  explicit PTTError(const std::string& message) : VelkorError(message) {}
};

}  // namespace velkor
