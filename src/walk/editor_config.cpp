/*
 * Asks EditorConfig's core library, opened with dlopen rather than linked, which `end_of_line`
 * applies to one file. The first lookup loads the library and finds its calls; later ones share
 * that table, or the remembered failure. Each lookup then makes a handle of its own, parses into
 * it, reads the outcome from it and destroys it last. Failures come back as a problem with `error`
 * 0, while a file with no `end_of_line` gives an empty optional.
 */
#include "walk/editor_config.h"

#include "corvale/system/shared_library.h"

#include <editorconfig/editorconfig.h>
#include <string_view>

namespace corvale {

namespace {

// `decltype` takes just the types from the library's header, so nothing here has to be linked
// against it.
struct EditorConfigCalls {
    decltype(&editorconfig_handle_init) init = nullptr;
    decltype(&editorconfig_parse) parse = nullptr;
    decltype(&editorconfig_handle_get_name_value_count) count = nullptr;
    decltype(&editorconfig_handle_get_name_value) nameValue = nullptr;
    decltype(&editorconfig_handle_destroy) destroy = nullptr;
    decltype(&editorconfig_handle_get_err_file) errorFile = nullptr;
    decltype(&editorconfig_get_error_msg) errorMessage = nullptr;
};

constexpr const char* libeditorconfig = "libeditorconfig.so.0";

// The library's calls, loaded at the first call and kept for the run; none where it cannot be.
const EditorConfigCalls* editorConfigCalls() noexcept
{
    // Set once, failure included: after a failed load no later call tries again.
    static const std::optional<EditorConfigCalls> loaded =
        []() -> std::optional<EditorConfigCalls> {
        // Not closed after success, as the calls kept in the table point into it.
        void* const library = ::dlopen(libeditorconfig, RTLD_NOW | RTLD_LOCAL);
        EditorConfigCalls calls;
        if (findCall(calls.init, library, "editorconfig_handle_init") &&
            findCall(calls.parse, library, "editorconfig_parse") &&
            findCall(calls.count, library, "editorconfig_handle_get_name_value_count") &&
            findCall(calls.nameValue, library, "editorconfig_handle_get_name_value") &&
            findCall(calls.destroy, library, "editorconfig_handle_destroy") &&
            findCall(calls.errorFile, library, "editorconfig_handle_get_err_file") &&
            findCall(calls.errorMessage, library, "editorconfig_get_error_msg")) {
            return calls;
        }
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

Outcome<std::optional<std::string>, EditorConfigProblem>
editorConfigEndOfLine(const std::string& path)
{
    const EditorConfigCalls* const calls = editorConfigCalls();
    if (calls == nullptr) {
        return EditorConfigProblem{0, std::string(libeditorconfig) + " cannot be loaded", ""};
    }
    editorconfig_handle handle = calls->init();
    if (handle == nullptr) {
        return EditorConfigProblem{0, "not enough memory", ""};
    }
    Outcome<std::optional<std::string>, EditorConfigProblem> found{std::nullopt};
    if (const int parsed = calls->parse(path.c_str(), handle); parsed > 0) {
        const char* const file = calls->errorFile(handle);
        found = EditorConfigProblem{0, "is not EditorConfig at line " + std::to_string(parsed),
                                    file != nullptr ? file : "an .editorconfig"};
    } else if (parsed < 0) {
        found = EditorConfigProblem{0, calls->errorMessage(parsed), ""};
    } else {
        for (int at = 0, count = calls->count(handle); at < count; ++at) {
            const char* name = nullptr;
            const char* value = nullptr;
            calls->nameValue(handle, at, &name, &value);
            if (name != nullptr && value != nullptr && std::string_view(name) == "end_of_line") {
                found = std::optional<std::string>(value);
            }
        }
    }
    // Must come after the reads above: the names, values and file name belong to the handle, and
    // `found` holds copies.
    static_cast<void>(calls->destroy(handle));
    return found;
}

}  // namespace corvale
