#include "private_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace metahost {

void* private_module_symbol(const char* name, const char* symbol) {
    // "$ORIGIN" is the program's directory: the modules lie where the program
    // finds its libraries, in the build tree as once installed.
    const std::string path = std::string(METAHOST_MODULE_DIR "/") + name;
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
    return address;
}

}  // namespace metahost
