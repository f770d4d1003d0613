#include "walk/editor_config.h"

#include "corvale/system/shared_library.h"

#include <editorconfig/editorconfig.h>
#include <string_view>

namespace corvale {

namespace {

struct EditorConfigCalls {
    decltype(&editorconfig_handle_init) init = nullptr;
    decltype(&editorconfig_parse) parse = nullptr;
    decltype(&editorconfig_handle_get_name_value_count) count = nullptr;
    decltype(&editorconfig_handle_get_name_value) nameValue = nullptr;
    decltype(&editorconfig_handle_destroy) destroy = nullptr;
};

// The library's calls, loaded at the first call and kept for the run; none where it cannot be.
const EditorConfigCalls* editorConfigCalls() noexcept
{
    static const std::optional<EditorConfigCalls> loaded =
        []() -> std::optional<EditorConfigCalls> {
        void* const library = ::dlopen("libeditorconfig.so.0", RTLD_NOW | RTLD_LOCAL);
        EditorConfigCalls calls;
        if (findCall(calls.init, library, "editorconfig_handle_init") &&
            findCall(calls.parse, library, "editorconfig_parse") &&
            findCall(calls.count, library, "editorconfig_handle_get_name_value_count") &&
            findCall(calls.nameValue, library, "editorconfig_handle_get_name_value") &&
            findCall(calls.destroy, library, "editorconfig_handle_destroy")) {
            return calls;
        }
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

std::optional<std::string> editorConfigEndOfLine(const std::string& path)
{
    const EditorConfigCalls* const calls = editorConfigCalls();
    if (calls == nullptr) {
        return std::nullopt;
    }
    editorconfig_handle handle = calls->init();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> endOfLine;
    if (calls->parse(path.c_str(), handle) == 0) {
        const int count = calls->count(handle);
        for (int at = 0; at < count; ++at) {
            const char* name = nullptr;
            const char* value = nullptr;
            calls->nameValue(handle, at, &name, &value);
            if (name != nullptr && value != nullptr && std::string_view(name) == "end_of_line") {
                endOfLine = value;
            }
        }
    }
    static_cast<void>(calls->destroy(handle));
    return endOfLine;
}

}  // namespace corvale
