// Calls of a shared library loaded at run time, found by name.
#pragma once

#include <dlfcn.h>

namespace corvale {

// Sets `call` to the function `name` of `library`, a handle from dlopen. False, with `call` null,
// where the library was not loaded or has no such function.
template <typename Call> bool findCall(Call& call, void* library, const char* name) noexcept
{
    call = library == nullptr ? nullptr : reinterpret_cast<Call>(::dlsym(library, name));
    return call != nullptr;
}

}  // namespace corvale
