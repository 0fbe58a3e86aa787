// The action libraries. Each opener registers its global table(s) with
// luaL_openlib; the engine calls them in this order: Debug, Application (with
// StatusDlg), Archive, Dialog, DLL, Drive, File, Folder, INIFile, Math,
// Registry, Shell, String, System, Table, TextFile, Window, Service, ODBC,
// HTTP, Crypto, XML, MSI. A library joins the engine's list in lua_engine.cpp
// when it is built.
#pragma once

struct lua_State;

void OpenDebugLibrary(lua_State* L);
void OpenApplicationLibrary(lua_State* L);  // also the StatusDlg table
void OpenArchiveLibrary(lua_State* L);
