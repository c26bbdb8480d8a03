/*
 * Looks up a symbol in a module beside the program's libraries, turning either failure into an
 * exception. The handle is never closed, so the returned address stays valid.
 */
#include "base/private_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "base/install_layout.h"
#include "base/regular_file.h"

namespace metahost {

void* private_module_symbol(const char* name, const char* symbol) {
    static const std::string dir = module_directory();
    const std::string path = dir + "/" + name;
    std::string why;
    // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at its first
    // call.
    void* module = open_regular_module(path, RTLD_NOW | RTLD_LOCAL, why);
    if (module == nullptr) {
        throw std::runtime_error(std::string("metahost's module ") + name + " cannot be loaded: " + why);
    }
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        throw std::runtime_error(std::string("metahost's module ") + name + " has no " + symbol);
    }
    return address;
}

}  // namespace metahost
