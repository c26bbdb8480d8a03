// A test library preloaded into metahost: its dlopen calls the system's, as
// the sanitizers' run-time libraries do. The loader then sees this library,
// not metahost, as the caller (it is built without tail calls, so the call
// is not a jump that leaves metahost's return address).
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
    return next(file, mode);
}
