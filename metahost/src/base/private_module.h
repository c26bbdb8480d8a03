// Parts of metahost that need a library only some commands use (SQLite for
// the index) are modules of their own, beside the program's libraries, and
// loaded by the commands that use them: the other commands start without
// loading those libraries.
#pragma once

namespace metahost {

// The address of `symbol` in metahost's module `name`, which is loaded at the
// first call and stays loaded. Throws std::runtime_error, naming the module
// and the reason, when the module or the symbol cannot be found.
void* private_module_symbol(const char* name, const char* symbol);

}  // namespace metahost
