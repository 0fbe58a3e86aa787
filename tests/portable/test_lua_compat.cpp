// The embedded Lua runs scripts written for Lua 5.0 unchanged.
#include <gtest/gtest.h>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include <ostream>
#include <string>

namespace {

// Owns one Lua state with the standard libraries open; copying is deleted so lua_close runs
// exactly once per state.
class LuaState {
public:
    LuaState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~LuaState() { lua_close(L); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Runs the chunk; returns "" on success, else the error message.
    std::string Run(const std::string& chunk) {
        // The leading '=' makes Lua use "test" as the chunk name in error messages as it stands.
        // Loading and running are separate steps, and a failure in either leaves its message on
        // top of the stack.
        int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test");
        if (status == 0) status = lua_pcall(L, 0, 0, 0);
        if (status == 0) return std::string();
        // lua_tostring gives null when the error value is neither a string nor a number, hence the
        // fallback. The pop keeps the stack balanced across calls.
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
        lua_pop(L, 1);
        return message;
    }
    std::string GlobalString(const char* name) {
        lua_getglobal(L, name);
        // lua_isstring is also true for numbers, so a numeric result comes back as its text.
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return value;
    }

    lua_State* L;
};

struct Idiom {
    const char* name;
    const char* chunk;    // sets the global `result`
    const char* expected;
};

// Each chunk uses a Lua 5.0 form and stores its outcome in the global result as a string; for the
// first one, 1*10 + 2*20 + 3*30 = 140.
const Idiom kIdioms[] = {
    {"generic for over a plain table",
     "local t = {10, 20, 30}; local sum = 0\n"
     "for k, v in t do sum = sum + k * v end\n"
     "result = tostring(sum)",
     "140"},
    {"generic for over a table with string keys",
     "local t = {a = 1, b = 2}; local n = 0\n"
     "for k, v in t do n = n + v end\n"
     "result = tostring(n)",
     "3"},
    {"generic for with a function iterator is unchanged",
     "local s = ''\n"
     "for w in string.gfind('one two three', '%a+') do s = s .. w .. ';' end\n"
     "result = s",
     "one;two;three;"},
    {"nested generic for over tables",
     "local t = {{1, 2}, {3}}; local n = 0\n"
     "for _, inner in t do for _, v in inner do n = n + v end end\n"
     "result = tostring(n)",
     "6"},
    {"arg in vararg functions",
     "local function f(...) return arg.n .. ':' .. tostring(arg[2]) end\n"
     "result = f('a', 'b', 'c')",
     "3:b"},
    {"table.getn and table.setn",
     "local t = {}; table.setn(t, 5)\n"
     "result = table.getn(t) .. ',' .. table.getn({1, 2, 3})",
     "5,3"},
    {"string.gfind", "local n = 0; for _ in string.gfind('a,b,c', '[^,]+') do n = n + 1 end; result = tostring(n)",
     "3"},
    {"math.mod", "result = tostring(math.mod(7, 3))", "1"},
    {"global loadlib exists", "result = type(loadlib)", "function"},
    {"nested long strings", "result = [[a [[b]] c]]", "a [[b]] c"},
};

// Lets gtest name each parameterized case by its name instead of dumping its bytes.
void PrintTo(const Idiom& idiom, std::ostream* os) { *os << idiom.name; }

class LuaCompatTest : public ::testing::TestWithParam<Idiom> {};

TEST_P(LuaCompatTest, RunsLua50Idiom) {
    LuaState lua;
    ASSERT_EQ("", lua.Run(GetParam().chunk)) << GetParam().name;
    EXPECT_EQ(GetParam().expected, lua.GlobalString("result")) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Idioms, LuaCompatTest, ::testing::ValuesIn(kIdioms));

int Twice(lua_State* L) {
    // luaL_checknumber raises a Lua error when argument 1 is not a number; the doubled value is
    // the one result returned.
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

TEST(LuaCompat, OpenlibRegistersALibraryTable) {
    LuaState lua;
    const luaL_Reg functions[] = {{"Twice", Twice}, {nullptr, nullptr}};
    luaL_openlib(lua.L, "Sample", functions, 0);
    // Clears whatever luaL_openlib left on the stack, so the chunk below runs on an empty stack.
    lua_settop(lua.L, 0);
    ASSERT_EQ("", lua.Run("result = tostring(Sample.Twice(21))"));
    EXPECT_EQ("42", lua.GlobalString("result"));
}

TEST(LuaCompat, IteratingANonTableStillFails) {
    LuaState lua;
    // The table iteration form applies only to tables; a number still goes through the generic
    // for's call of its iterator and fails with Lua's call error.
    EXPECT_NE(std::string::npos, lua.Run("for k in 42 do end").find("attempt to call"));
}

}  // namespace
