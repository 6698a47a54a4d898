// The Application methods of the archive chain, encryption keys, result
// files and files written to disk.
#include "lua/ApplicationMethods.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/Application.h"
#include "storage/EncryptedArchive.h"
#include "storage/EncryptionKey.h"
#include "base/NoThrow.h"
#include "base/Platform.h"
#include "lua/core/LuaType.h"
#include "storage/ResultFile.h"
#include "storage/Sealed.h"
#include "lua/core/ScriptFile.h"
#include "storage/VFS.h"

namespace talvik {

// The data files' paths are std::strings: each lives in a function of its
// own (run_nothrow's body), which no Lua error crosses.
int app_is_data_file_available(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    bool exists = false;
    run_nothrow("is_data_file_available", [&] { exists = platform_path_exists(app->data_file_path(name).c_str()); });
    lua_pushboolean(L, exists);
    return 1;
}

namespace {

// Either kind of key at index: a password's DES key or a passphrase key.
struct AnyKey {
    const EncryptionKey* des;
    PassphraseKey* passphrase;
};

AnyKey check_any_key(lua_State* L, int index) {
    AnyKey key = {static_cast<const EncryptionKey*>(test_record(L, index, ENCRYPTION_KEY_KIND)),
                  static_cast<PassphraseKey*>(test_record(L, index, PASSPHRASE_KEY_KIND))};
    if (!key.des && !key.passphrase)
        luaL_argerror(L, index,
                      lua_pushfstring(L, "Talvik.EncryptionKey or Talvik.PassphraseKey expected, got %s",
                                      luaL_typename(L, index)));
    return key;
}

}  // namespace

int app_try_chain_vfs_encrypted(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    AnyKey key = check_any_key(L, 3);
    ChainResult result = ChainResult::UNREADABLE;
    run_nothrow("try_chain_vfs_encrypted", [&] {
        std::string path = app->data_file_path(name);
        result = key.des ? chain_encrypted_archive(*app->vfs(), path.c_str(), *key.des)
                         : chain_sealed_archive(*app->vfs(), path.c_str(), *key.passphrase);
    });
    if (result == ChainResult::UNREADABLE)
        return luaL_error(L, "Could not read file %s", name);
    lua_pushboolean(L, result == ChainResult::CHAINED);
    return 1;
}

int app_pop_vfs_chain(lua_State* L) {
    lua_pushboolean(L, check_application(L)->vfs()->pop_chain());
    return 1;
}

int app_save_results(lua_State* L) {
    check_application(L);
    size_t data_size = 0;
    const char* data = luaL_checklstring(L, 2, &data_size);
    luaL_checktype(L, 3, LUA_TTABLE);
    size_t count = lua_rawlen(L, 3);
    if (count > size_t(MAX_RESULT_DIRECTORIES))
        return luaL_error(L, "Too much paths: got %d, expected at most %d", int(count), MAX_RESULT_DIRECTORIES);
    // The directory texts stay on the stack until the save is over.
    const char* directories[MAX_RESULT_DIRECTORIES];
    luaL_checkstack(L, int(count), "too many result directories");
    for (size_t i = 0; i < count; ++i) {
        lua_rawgeti(L, 3, int(i + 1));
        directories[i] = lua_tostring(L, -1);
        if (!directories[i])
            return luaL_argerror(
                L, 3, lua_pushfstring(L, "directory %d is %s, expected a string", int(i + 1), luaL_typename(L, -1)));
    }
    size_t label_size = 0;
    const char* label = luaL_checklstring(L, 4, &label_size);
    AnyKey key = check_any_key(L, 5);
    size_t key_name_size = 0;
    const char* key_name = luaL_checklstring(L, 6, &key_name_size);
    // A header of another size could not be read back: refuse before writing.
    if (key_name_size != RESULT_KEY_NAME_LENGTH)
        return luaL_error(L, "Key name must be exactly %d bytes, got %d", int(RESULT_KEY_NAME_LENGTH),
                          int(key_name_size));
    // What the results reader could not take back is refused before writing.
    if (data_size > MAX_RESULT_DATA_SIZE)
        return luaL_error(L, "Result data of %f bytes exceeds the limit of %d bytes", lua_Number(data_size),
                          int(MAX_RESULT_DATA_SIZE));
    if (memchr(label, 0, label_size))
        return luaL_error(L, "Result label must not contain a zero byte");
    if (label_size > UINT32_MAX)
        return luaL_error(L, "Could not save results");
    bool saved[MAX_RESULT_DIRECTORIES];
    // The name is a std::string, kept in a function of its own that no Lua
    // error crosses: its push is protected.
    enum Outcome { SAVED, NOT_SAVED, NOT_PUSHED };
    Outcome outcome = [&] {
        std::string name =
            key.des ? save_result_file(data, uint32_t(data_size), directories, int(count), label, uint32_t(label_size),
                                       *key.des, key_name, key_name_size, saved)
                    : save_sealed_result_file(data, uint32_t(data_size), directories, int(count), label,
                                              uint32_t(label_size), *key.passphrase, key_name, key_name_size, saved);
        if (name.empty())
            return NOT_SAVED;
        return push_string_protected(L, name.c_str()) ? SAVED : NOT_PUSHED;
    }();
    if (outcome == NOT_SAVED)
        return luaL_error(L, "Could not save results");
    if (outcome == NOT_PUSHED)
        return lua_error(L);
    // The folders that hold a copy, as the script named them, in its order;
    // no native memory is held from here on.
    lua_createtable(L, int(count), 0);
    int listed = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!saved[i])
            continue;
        lua_pushvalue(L, 7 + int(i));
        lua_rawseti(L, -2, ++listed);
    }
    return 2;
}

int app_key_from_password(lua_State* L) {
    check_application(L);
    const char* password = luaL_checkstring(L, 2);
    EncryptionKey* key = push_record<EncryptionKey>(L, ENCRYPTION_KEY_KIND);
    *key = key_from_password(password);
    return 1;
}

int app_key_from_passphrase(lua_State* L) {
    check_application(L);
    size_t size = 0;
    const char* text = luaL_checklstring(L, 2, &size);
    PassphraseKey* key = push_record<PassphraseKey>(L, PASSPHRASE_KEY_KIND);
    *key = key_from_passphrase(text, size);
    return 1;
}

int app_save_debug_file(lua_State* L) {
    check_application(L);
    const char* path = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    FILE* f = open_script_file(L, path);
    close_script_file(L, f, path, fwrite(data, 1, size, f) == size);
    return 0;
}

int app_set_file_data(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    if (size > UINT32_MAX || !app->vfs()->set_file_data(name, data, uint32_t(size)))
        return luaL_error(L, "Could not set file data for %s", name);
    return 0;
}

int app_save_file(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    if (!app->vfs()->save_file(name))
        return luaL_error(L, "Could not save file %s", name);
    return 0;
}

}  // namespace talvik
