// Arbitrary bytes as a font file to register. Seed with a TTF from
// fonts-dejavu-core. Registered fonts stay for the process's life, so a
// long run slowly grows the registry by the fonts that were accepted.
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

#include "CustomFont.h"

// Registered fonts are kept on purpose; fontconfig links the parts of their
// patterns by offsets, which the leak checker cannot follow (and its stacks
// end too early to name the call, hence the whole library).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    init_custom_fonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > UINT32_MAX)
        return 0;
    ArchiveFile file;
    file.name = "fuzz.ttf";
    file.data = data;
    file.size = uint32_t(size);
    register_font_memory("fuzz", file);
    return 0;
}
