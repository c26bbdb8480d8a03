/*
 * Runs plug-in code inside a release scope and turns whatever it throws into text, so the caller
 * gets a record of the call and no exception from the body.
 */
#include "plugins/plugin_call.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "host/host_error.h"
#include "host/host_services.h"

namespace metahost {

namespace {

std::string type_name(const std::type_info* type) {
    if (type == nullptr) return "unknown";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

}  // namespace

ThrownError describe_current_exception() {
    ThrownError e;
    try {
        // Rethrowing lets the handlers below sort the current exception by type; outside a catch
        // block it would end the process.
        throw;
    } catch (const host::HostError& raised) {
        e.raised = true;
        e.name = raised.name();
        e.reason = raised.reason();
    } catch (const std::exception& other) {
        e.name = type_name(&typeid(other));
        e.reason = other.what();
    } catch (...) {
        // For something like `throw 42` only the type is known, here "int".
        e.name = type_name(abi::__cxa_current_exception_type());
        e.reason = "an exception of type " + e.name + " was thrown";
    }
    return e;
}

PluginCall call_plugin(const std::function<void()>& body) {
    PluginCall call;
    HostObject* scope = host_release_scope();
    // Measured with the host's own scope already open: at depth 3 here and 5 after the body, 2
    // scopes were left open, and the host's own is closed separately.
    const size_t own_depth = host_release_scope_depth();
    try {
        body();
    } catch (...) {
        call.thrown = describe_current_exception();
    }
    call.scopes_left_open = host_release_scopes_close_to(own_depth);
    host_release_scope_close(scope);
    return call;
}

std::string scopes_left_open_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " release scope" : " release scopes") + " of its own still open";
}

}  // namespace metahost
