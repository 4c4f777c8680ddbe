// The run-time binding to a VISA library. The operations keep their standard
// names inside namespace visa, so that a program that links a VISA library
// directly (the tests link the simulator) never has two definitions of one
// C symbol.
//
// On the first call of any operation the binding loads the library, once and
// thread-safely: the one named by KXCMP_VISA_LIBRARY (a path or a library
// name) when that is set, otherwise the first of the names in kDefaultLibraries
// (visa_binding.cpp) that loads. When no library loads, or the one that loads
// lacks an entry point, every operation returns VI_ERROR_LIBRARY_NFOUND.
#pragma once

#include <string>
#include <vector>

#include "visa_operations.h"

namespace visa {

#define KX_VISA_BINDING_DECLARE(name, params, args) ViStatus name params;
KX_VISA_OPERATIONS(KX_VISA_BINDING_DECLARE)

// Operations a program may use when the bound library has them; a library
// without them still binds, and each then returns VI_ERROR_NSUP_OPER.
#define KX_VISA_OPTIONAL_OPERATIONS(X)                                          \
    X(viReadSTB, (ViSession vi, ViPUInt16 status), (vi, status))                \
    X(viAssertTrigger, (ViSession vi, ViUInt16 protocol), (vi, protocol))     \
    X(viLock, (ViSession vi, ViAccessMode lock_type, ViUInt32 timeout, ViConstString requested_key, \
               ViChar access_key[]),                                            \
      (vi, lock_type, timeout, requested_key, access_key))                      \
    X(viUnlock, (ViSession vi), (vi))

KX_VISA_OPTIONAL_OPERATIONS(KX_VISA_BINDING_DECLARE)

// The library the binding loaded (as it was named to dlopen), or "" when none
// could be bound. Loads it if that has not happened yet.
const char* bound_library();

// One library the binding tried on its first call, in the order tried, and
// why it was not taken ("" for the one it bound): the loader's reason (for
// example "No such file or directory") or the entry point it lacks.
struct LibraryAttempt {
    std::string name;
    std::string failure;
};
// Every attempt; loads the library if that has not happened yet.
const std::vector<LibraryAttempt>& library_attempts();

#undef KX_VISA_BINDING_DECLARE

}  // namespace visa
