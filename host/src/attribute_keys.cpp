// The host's standard attribute keys.
#include "object_model.h"

extern "C" {
// Interns the attribute key texts during static initialization, so plug-ins share these string
// objects.
HostObject* const host_attr_pixel_width = host_string_constant("pixel_width");
HostObject* const host_attr_pixel_height = host_string_constant("pixel_height");
HostObject* const host_attr_keywords = host_string_constant("keywords");
}
