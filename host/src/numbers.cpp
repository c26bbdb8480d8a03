// Number objects.
#include "object_model.h"

using host::detail::NumberObject;

HostObject* host_number_from_int(int32_t value) {
    return host::detail::adopt_into_scope(new NumberObject(value), "host_number_from_int");
}

// The caller owns the one reference the new object starts with; no scope holds it, so host_release
// must give it back.
HostObject* host_number_new(int64_t value) { return new NumberObject(value); }

int64_t host_number_value(const HostObject* number) {
    return host::detail::as<NumberObject>(number, HostKindNumber, "host_number_value")->value;
}
