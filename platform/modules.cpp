/*
 * Tries two folders in order and commits to the first that holds a readable file: a failed load or
 * lookup there ends the search.
 */
#include "platform/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/control_program.h"

namespace platform {

void* LoadModuleEntry(const std::string& file, const std::string& what, const char* entry,
                      std::string* why) {
    for (const std::string& folder :
         {ExecutableFolder() + "/" + GLIMPY_MODULES_FROM_BIN, std::string(GLIMPY_BUILD_MODULES)}) {
        const std::string path = folder + "/" + file;
        if (access(path.c_str(), R_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // dlerror clears its message when read, so one call's result is kept for both the test
            // and the text.
            const char* error = dlerror();
            *why = "cannot load " + path + ": " + (error ? error : "unknown error");
            return nullptr;
        }
        // The handle stays open on success, because closing it could unmap the entry.
        if (void* found = dlsym(module, entry)) return found;
        dlclose(module);
        *why = path + " is not " + what;
        return nullptr;
    }
    *why = what + " " + file + " is not installed";
    return nullptr;
}

}  // namespace platform
