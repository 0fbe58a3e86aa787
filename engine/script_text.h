// Script values as text, the way the script language's own tostring shows
// them: strings and numbers as they are, a __tostring metamethod when there
// is one, "nil", "true" / "false", otherwise "<type>: <address>".
#pragma once

#include <string>

struct lua_State;

std::string ScriptToString(lua_State* L, int index);
