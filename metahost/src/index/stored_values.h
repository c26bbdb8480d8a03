// How attribute values become the index's searchable values: numbers as
// number keys (number_key.h, exact for every integer and decimal), strings
// as texts (and also as number keys when wholly a decimal number), each
// element of an array on its own; dictionaries are kept only in the stored
// line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "index/number_key.h"

namespace metahost::index {

struct StoredValue {
    std::optional<std::string> number;  // its number key
    std::optional<std::string> text;
};

template <typename F>
void for_each_stored_value(const nlohmann::ordered_json& value, F&& each) {
    if (value.is_number_unsigned()) {
        each(StoredValue{number_key(value.get<uint64_t>()), std::nullopt});
    } else if (value.is_number_integer()) {
        each(StoredValue{number_key(value.get<int64_t>()), std::nullopt});
    } else if (value.is_number()) {
        each(StoredValue{number_key(value.get<double>()), std::nullopt});
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        each(StoredValue{number_key(std::string_view(text)), text});
    } else if (value.is_array()) {
        for (const auto& element : value) for_each_stored_value(element, each);
    }
}

}  // namespace metahost::index
