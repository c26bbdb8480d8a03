/*
 * Looks up the reader's entry in metahost's private ELF module and passes the call on; a lookup
 * that throws becomes the reason for a false answer.
 */
#include "conformance/module_exports.h"

#include <stdexcept>

#include "base/private_module.h"

namespace metahost {

bool read_module_exports(const std::string& path, ModuleExports& out, std::string& reason) {
    ReadExportsFunction read = nullptr;
    try {
        read = reinterpret_cast<ReadExportsFunction>(private_module_symbol(kElfModule, kReadExportsSymbol));
    } catch (const std::runtime_error& e) {
        reason = e.what();
        return false;
    }
    return read(path, out, reason);
}

}  // namespace metahost
