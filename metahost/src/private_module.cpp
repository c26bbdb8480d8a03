/*
 * Loads one of the program's modules from its module directory and looks up a symbol in it,
 * throwing with the reason when either step fails.
 */
#include "private_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "install_layout.h"

namespace metahost {

void* private_module_symbol(const char* name, const char* symbol) {
    static const std::string dir = module_directory();
    const std::string path = dir + "/" + name;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("metahost's module ") + name +
                                 " cannot be loaded: " + (why != nullptr ? why : "unknown reason"));
    }
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        throw std::runtime_error(std::string("metahost's module ") + name + " has no " + symbol);
    }
    // The module is not closed here, so the address stays valid after the return.
    return address;
}

}  // namespace metahost
