// The C++ exception that carries a raised error (host_raise) from a plug-in
// up to the host. It is defined and exported by the host library alone, so
// its type information is the same in every module and a host catches it by
// type whichever plug-in raised it.
#pragma once

#include <exception>
#include <string>

namespace host {

class __attribute__((visibility("default"))) HostError : public std::exception {
public:
    HostError(std::string name, std::string reason);
    ~HostError() override;  // defined in the library: anchors the type information there

    const char* what() const noexcept override;
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string name_;
    std::string reason_;
    std::string what_;
};

}  // namespace host
