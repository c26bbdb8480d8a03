// The Netpbm importer: reports a portable bitmap's, graymap's or pixmap's
// width and height in pixels under the host's standard pixel attributes.
#include "importer_frame.h"
#include "netpbm_header.h"

Boolean GetMetadataForFile(void* /*thisInterface*/, HostObject* attributes, HostObject* /*contentTypeUTI*/,
                           HostObject* pathToFile) {
    // Everything scoped below (the file's bytes, the two numbers) belongs to
    // this scope and is released when it closes, on every path.
    HostObject* scope = host_release_scope();
    Boolean imported = 0;
    NetpbmSize size{};
    HostObject* data = host_file_bytes(pathToFile);
    if (data != nullptr && read_netpbm_size(host_data_bytes(data), host_data_length(data), size)) {
        // The dictionary keeps its own references to what it is given.
        host_dict_set(attributes, host_attr_pixel_width, host_number_from_int(static_cast<int32_t>(size.width)));
        host_dict_set(attributes, host_attr_pixel_height, host_number_from_int(static_cast<int32_t>(size.height)));
        imported = 1;
    }
    host_release_scope_close(scope);
    return imported;
}
