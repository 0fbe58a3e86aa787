/*
 * Turns a script value into the text Lua's tostring would show. A __tostring metamethod is tried
 * first, then the value's type picks the form. The stack is left as it was found.
 */
#include "engine/script_text.h"

#include <cstdio>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

std::string ScriptToString(lua_State* L, int index) {
    // A relative index is made absolute first because luaL_callmeta pushes values, which would
    // shift what -1 points to. Pseudo-indices such as the registry are left alone.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    size_t length = 0;
    if (luaL_callmeta(L, index, "__tostring")) {
        const char* text = lua_tolstring(L, -1, &length);
        std::string result = text ? std::string(text, length) : std::string();
        lua_pop(L, 1);
        return result;
    }
    // With no metamethod, luaL_callmeta pushed nothing, so index still names the original value
    // here.
    switch (lua_type(L, index)) {
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            // a copy, so that a number on the stack stays a number
            lua_pushvalue(L, index);
            const char* text = lua_tolstring(L, -1, &length);
            std::string result(text, length);
            lua_pop(L, 1);
            return result;
        }
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNIL:
        case LUA_TNONE:
            return "nil";
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "%s: %p", lua_typename(L, lua_type(L, index)), lua_topointer(L, index));
            return text;
        }
    }
}
