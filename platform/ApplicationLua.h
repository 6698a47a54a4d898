// The "Talvik.Application" scripting type and the global "application".
#pragma once

#include <lua.hpp>

class Application;

constexpr const char* APPLICATION_TYPE = "Talvik.Application";
constexpr const char* ENCRYPTION_KEY_TYPE = "Talvik.EncryptionKey";

struct ApplicationObject {
    Application* application;
    int window_ref;  // registry reference to the window's object, 0 when none
};

void register_application_types(lua_State* L);
void push_application(lua_State* L, Application* application);
// The Application of argument 1, or the bad-argument error naming the type.
Application* check_application(lua_State* L);
