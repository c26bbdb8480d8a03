// String objects: strict UTF-8 in both directions, raw file-name bytes, and
// shared constants interned by text.
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "object_model.h"

using host::detail::as;
using host::detail::StringObject;

namespace host::detail {

bool is_valid_utf8(const char* bytes, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        // Runs of ASCII, the common case, are passed eight bytes at a time.
        while (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i == length) break;
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, lo = 0xA0;  // no overlong three-byte forms
        } else if (c == 0xED) {
            need = 2, hi = 0x9F;  // no surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            need = 2;
        } else if (c == 0xF0) {
            need = 3, lo = 0x90;  // no overlong four-byte forms
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;  // continuation byte, C0, C1, F5..FF
        }
        if (need > length - i - 1) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k <= need; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += need + 1;
    }
    return true;
}

}  // namespace host::detail

StringObject* StringObject::make(std::string_view bytes, bool validUtf8, bool isShared) {
    void* memory = ::operator new(sizeof(StringObject) + bytes.size() + 1);
    auto* s = new (memory) StringObject(bytes.size(), validUtf8, isShared);
    char* text = static_cast<char*>(memory) + sizeof(StringObject);
    if (!bytes.empty()) std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return s;
}

namespace {

// The last few texts this thread asked for, by address: a plug-in asks for
// the same literal keys for every file. A hit is checked against the text,
// since a caller may reuse an address for another text.
struct RecentConstant {
    const char* address = nullptr;
    StringObject* object = nullptr;
};
thread_local RecentConstant recentConstants[8];
thread_local unsigned nextRecent = 0;

// The one shared string of each text, made on first use.
StringObject* intern_constant(const char* literal) {
    static std::mutex lock;
    static auto* table = new std::unordered_map<std::string_view, StringObject*>;  // never freed
    if (literal == nullptr) host::detail::misuse("host_string_constant", "null text");
    std::lock_guard guard(lock);
    auto it = table->find(literal);
    if (it != table->end()) return it->second;
    const size_t n = std::strlen(literal);
    auto* s = StringObject::make({literal, n}, host::detail::is_valid_utf8(literal, n), true);
    table->emplace(s->bytes(), s);
    return s;
}

}  // namespace

HostObject* host_string_constant(const char* literal) {
    if (literal != nullptr) {
        for (const RecentConstant& r : recentConstants) {
            if (r.address == literal && std::strcmp(r.object->c_str(), literal) == 0) return r.object;
        }
    }
    StringObject* found = intern_constant(literal);
    recentConstants[nextRecent++ % 8] = {literal, found};
    return found;
}

HostObject* host_string_from_utf8(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    if (!host::detail::is_valid_utf8(text, n)) return nullptr;
    return StringObject::make({text, n}, true, false);
}

HostObject* host_string_from_path(const char* pathBytes) {
    if (pathBytes == nullptr) return nullptr;
    const size_t n = std::strlen(pathBytes);
    return StringObject::make({pathBytes, n}, host::detail::is_valid_utf8(pathBytes, n), false);
}

Boolean host_string_to_utf8(const HostObject* string, char* buffer, size_t capacity) {
    const auto* s = as<StringObject>(string, HostKindString, "host_string_to_utf8");
    if (!s->validUtf8 || buffer == nullptr) return 0;
    if (s->length >= capacity) return 0;  // the terminator needs one byte too
    std::memcpy(buffer, s->c_str(), s->length + 1);
    return 1;
}

const char* host_string_bytes(const HostObject* string, size_t* length) {
    const auto* s = as<StringObject>(string, HostKindString, "host_string_bytes");
    if (length != nullptr) *length = s->length;
    return s->c_str();
}
