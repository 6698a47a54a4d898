// The manifest each Windows program carries, read from the built files as
// Windows reads it before the program starts: DPI awareness (per monitor
// where possible; without it Windows 8.1 and later report 96 dpi and stretch
// the window as a blurred bitmap) and long-path awareness.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "base/Utf16_windows.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

std::string manifest_of(const std::string& program) {
    std::wstring path;
    if (!utf8_to_utf16(program.c_str(), path))
        return "";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return "";
    std::string text;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes)
        text.assign(bytes, SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

TEST(WindowsManifest, EveryProgramDeclaresDpiAndLongPathAwareness) {
    for (const char* program : {TALVIK_EXE, TALVIK_PACK_EXE, TALVIK_DEV_EXE}) {
        std::string manifest = manifest_of(program);
        ASSERT_FALSE(manifest.empty()) << program << " has no manifest";
        for (const char* declared :
             {"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
              "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
              "PerMonitor</dpiAwareness>",
              "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
              "<requestedExecutionLevel level=\"asInvoker\""})
            EXPECT_NE(manifest.find(declared), std::string::npos) << program << ": " << declared;
    }
}

}  // namespace
