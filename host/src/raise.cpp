// Raised errors travel as host::HostError, a C++ exception whose type
// information lives in this library alone.
#include <utility>

#include "host/host_error.h"
#include "host/host_services.h"

namespace host {

HostError::HostError(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

HostError::~HostError() = default;

const char* HostError::what() const noexcept { return what_.c_str(); }

}  // namespace host

void host_raise(const char* name, const char* reason) {
    throw host::HostError(name != nullptr ? name : "", reason != nullptr ? reason : "");
}
