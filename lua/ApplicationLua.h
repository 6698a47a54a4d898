// The "Talvik.Application" scripting type and the global "application".
#pragma once

#include <lua.hpp>

#include "lua/core/LuaType.h"

namespace talvik {

class Application;

extern const ObjectKind APPLICATION_KIND;     // "Talvik.Application"
extern const ObjectKind ENCRYPTION_KEY_KIND;  // "Talvik.EncryptionKey": the 8 key bytes
extern const ObjectKind PASSPHRASE_KEY_KIND;  // "Talvik.PassphraseKey": a PassphraseKey

struct ApplicationObject {
    Application* ptr;  // null once released
    int window_ref;    // registry reference to the window's object, 0 when none
};

void register_application_types(lua_State* L);
// Gives the application's current window its window object, unless the
// registered one is already its object, and detaches the one it had before:
// every window has exactly one object. The application is passed on its
// own: a script may have released the object meanwhile.
void sync_window_object(lua_State* L, ApplicationObject* object, Application* application);
// Destroys the application's windows and detaches the object of the last
// one, even after a script released or replaced the global; for a host that
// closes its state (the runtime itself never does).
void drop_application_window(lua_State* L, Application* application);
// That, then the idle callbacks still queued are dropped and the object is
// released: the finalisers that closing the state runs reach no host
// service through it.
void release_application(lua_State* L, Application* application);
void push_application(lua_State* L, Application* application);
// The Application of argument 1, or the bad-argument error naming the type.
Application* check_application(lua_State* L);

}  // namespace talvik
