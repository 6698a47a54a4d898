// A task archive chained to a small base archive as the script method
// chains it, for the targets that read encrypted and sealed task archives.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "storage/EncryptedArchive.h"
#include "storage/VFS.h"

// Writes the file to the scratch folder, chains it with chain(base, path),
// looks every name of the task up through the chain and pops it again;
// aborts on anything the chain must never do.
template <class Chain>
void chain_and_read_task(const uint8_t* bytes, size_t size, Chain chain) {
    using namespace talvik;
    ScratchDir& scratch = ScratchDir::get();
    if (!scratch.write("task.bin", bytes, size))
        abort();
    VFS base;
    static const char BASE_TEXT[] = "base";
    base.add_entry("Talvik_main.lua", BASE_TEXT, sizeof BASE_TEXT);
    ChainResult result = chain(base, scratch.file("task.bin").c_str());
    if (result == ChainResult::UNREADABLE)
        abort();
    if (result == ChainResult::CHAINED) {
        VFS* task = base.next();
        if (!task)
            abort();
        for (uint32_t i = 0; i < task->num_entries(); ++i) {
            ArchiveFile found = base.lookup_file(task->entry(i).name.c_str());
            // The base archive is looked up first; everything else is served.
            if (!found.found())
                abort();
            volatile uint8_t sink = found.size ? found.data[found.size - 1] : 0;
            (void)sink;
        }
        if (!base.pop_chain() || base.next())
            abort();
    }
    if (base.lookup_file("Talvik_main.lua").size != sizeof BASE_TEXT)
        abort();
    scratch.clear();
}
