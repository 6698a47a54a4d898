// Sanitizer defaults for every fuzz target.
//
// Millions of short inputs free memory faster than ASan's quarantine (256 MB
// by default) recycles it, and the process then looks as if it grew by
// half a gigabyte; a smaller quarantine still catches the use of memory
// freed within one input. fontconfig copies overlapping strings with memcpy
// while it reads some damaged fonts, harmlessly on every C library we run on.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:suppressions=" TALVIK_FUZZ_DIR "/asan.supp";
}

// Registered fonts are kept on purpose; fontconfig links the parts of their
// patterns by offsets, which the leak checker cannot follow (and its stacks
// end too early to name the call, hence the whole library). cairo itself
// loses a scaled font when one of its glyphs fails: for some damaged faces
// while measuring (only cairo runs under the font target's draw_with), and
// for user-font glyphs refused for their size, which the user-font target
// makes on purpose (there the stacks end inside cairo too, so cairo's own
// allocations are not checked for that target).
extern "C" const char* __lsan_default_suppressions() {
#ifdef TALVIK_FUZZ_CAIRO_LOSES_FAILED_FONTS
    return "leak:libfontconfig.so\nleak:libcairo.so\n";
#else
    return "leak:libfontconfig.so\nleak:draw_with\n";
#endif
}
