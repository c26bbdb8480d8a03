// How attribute values become the index's searchable values: numbers as
// numbers, strings as texts (and also as numbers when wholly a decimal
// number), each element of an array on its own; dictionaries are kept only
// in the stored line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace metahost::index {

struct StoredValue {
    std::optional<double> number;
    std::optional<std::string> text;
};

// True for text that is wholly -?[0-9]+(\.[0-9]+)?; the number in `out`.
bool decimal_number(std::string_view text, double* out = nullptr);

template <typename F>
void for_each_stored_value(const nlohmann::ordered_json& value, F&& each) {
    if (value.is_number()) {
        each(StoredValue{value.get<double>(), std::nullopt});
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        double n = 0;
        each(StoredValue{decimal_number(text, &n) ? std::optional<double>(n) : std::nullopt, text});
    } else if (value.is_array()) {
        for (const auto& element : value) for_each_stored_value(element, each);
    }
}

}  // namespace metahost::index
