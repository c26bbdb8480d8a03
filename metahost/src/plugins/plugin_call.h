// A call into plug-in code, contained: it runs inside a release scope of the
// host's own, the scopes it leaves open are closed, and whatever it throws is
// caught and described, so that a misbehaving plug-in costs one call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace metahost {

struct ThrownError {
    bool raised = false;  // a raised host error (host_raise), not a foreign exception
    std::string name;     // the raised error's name, or the exception's type
    std::string reason;
};

struct PluginCall {
    std::optional<ThrownError> thrown;  // set when an exception left the call
    size_t scopes_left_open = 0;        // release scopes of its own it did not close
};

PluginCall call_plugin(const std::function<void()>& body);

// The exception being handled, described; call only inside a catch block.
ThrownError describe_current_exception();

// "1 release scope" / "2 release scopes" left open, as a sentence's end.
std::string scopes_left_open_text(size_t count);

}  // namespace metahost
