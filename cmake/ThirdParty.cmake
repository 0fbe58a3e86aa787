# Targets for the in-tree third-party code: kz_lua, kz_lzma, gtest.

# Lua 5.1.5 with the 5.0 compatibility patches (the library part only).
file(GLOB KZ_LUA_SOURCES "${KZ_SRC_DIR}/lua/src/*.c")
list(FILTER KZ_LUA_SOURCES EXCLUDE REGEX "/(lua|luac|print)\\.c$")
add_library(kz_lua STATIC ${KZ_LUA_SOURCES})
target_include_directories(kz_lua SYSTEM PUBLIC "${KZ_SRC_DIR}/lua/src")
set_target_properties(kz_lua PROPERTIES C_STANDARD 99)
target_compile_options(kz_lua PRIVATE -w)  # third-party code: its warnings are not ours to fix
if(WIN32)
  # luaconf.h picks LUA_WIN (LoadLibrary for loadlib) by itself on _WIN32.
else()
  target_compile_definitions(kz_lua PUBLIC LUA_USE_POSIX LUA_USE_DLOPEN)
  target_link_libraries(kz_lua PUBLIC ${CMAKE_DL_LIBS} m)
endif()

# LZMA SDK decoder and encoder, single-threaded encoder.
add_library(kz_lzma STATIC
  "${KZ_SRC_DIR}/lzma/LzmaDec.c"
  "${KZ_SRC_DIR}/lzma/LzmaEnc.c"
  "${KZ_SRC_DIR}/lzma/LzFind.c")
target_include_directories(kz_lzma SYSTEM PUBLIC "${KZ_SRC_DIR}/lzma")
target_compile_definitions(kz_lzma PUBLIC _7ZIP_ST)
set_target_properties(kz_lzma PROPERTIES C_STANDARD 99)
target_compile_options(kz_lzma PRIVATE -w)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(kz_lzma PRIVATE -O2)
endif()

if(NOT KZ_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${KZ_SRC_DIR}/googletest" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
