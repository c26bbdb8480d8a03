// The entry points of metahost's private modules are C functions: no
// exception may leave them. An entry runs its work through at_module_entry,
// which turns a failure into a message for the caller, who raises it again
// on its own side of the boundary.
#pragma once

#include <exception>
#include <string>

namespace metahost {

// Runs `work`; answers true when it returned, else false with what it threw
// in `error`.
template <typename Work>
bool at_module_entry(std::string& error, Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        try {
            error = e.what();
        } catch (...) {
            error.clear();  // no memory for the message: the caller says what failed
        }
    } catch (...) {
        error.clear();
    }
    return false;
}

}  // namespace metahost
