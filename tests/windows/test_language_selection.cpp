// Language selection by the system's default language. Wine takes it from
// the Unix locale (LC_ALL / LANG) the test program runs under, and setup.exe
// inherits it; ctest runs these tests once in each of several locales, and
// each run expects what its own locale selects.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/setup_runner.h"

namespace {

using kztest::BuildSetup;
using kztest::LuaString;
using kztest::ReadFile;
using kztest::RunSetup;
using kztest::ScratchFolder;
using kztest::SetupProject;
using kztest::SetupRun;

// A module with German and French sets, default French; a second module
// with its own German-only strings, default German.
const char kModules[] =
    "<LanguageModule><LanguageMap DefaultLangId=\"1036\">"
    "<Language Id=\"1031\" MessagesRef=\"de\"/><Language Id=\"1036\" MessagesRef=\"fr\"/></LanguageMap>"
    "<Messages Id=\"de\"><String Id=\"HELLO\">Hallo</String><String Id=\"MSG_EXTRACTING\">Entpacken...</String>"
    "</Messages>"
    "<Messages Id=\"fr\"><String Id=\"HELLO\">Bonjour</String></Messages></LanguageModule>"
    "<LanguageModule><LanguageMap DefaultLangId=\"1031\"><Language Id=\"1031\" MessagesRef=\"only\"/></LanguageMap>"
    "<Messages Id=\"only\"><String Id=\"SECOND\">Zweites Modul</String>"
    "<String Id=\"ERR_ARCHIVE_FIND_FILE\">Datei fehlt</String></Messages></LanguageModule>";

// What the setup should see: language;HELLO;SECOND;MSG_EXTRACTING;_tblErrorMessages[3701]
std::string ExpectedFor(LANGID language) {
    switch (language) {
        // both modules have German sets
        case 1031: return "1031;Hallo;Zweites Modul;Entpacken...;Datei fehlt";
        // the first module has French, the second falls back to its German default
        case 1036: return "1036;Bonjour;Zweites Modul;MSG_EXTRACTING;Datei fehlt";
        // neither has it: each module falls back to its own default
        default:
            return std::to_string(language) + ";Bonjour;Zweites Modul;MSG_EXTRACTING;Datei fehlt";
    }
}

TEST(LanguageSelection, PicksTheSystemLanguageWithPerModuleFallback) {
    ScratchFolder dir;
    const std::string out = dir / "lang.txt";
    SetupProject project;
    project.standardLanguages = false;
    project.languageModules = kModules;
    project.files["main.lua"] =
        "local f = io.open(" + LuaString(out) + ", 'w')\r\n"
        "f:write(Application.GetLanguage(), ';', Application.GetLocalizedString('HELLO'), ';',\r\n"
        "        Application.GetLocalizedString('SECOND'), ';', Application.GetLocalizedString('MSG_EXTRACTING'), ';',\r\n"
        "        _tblErrorMessages[3701])\r\n"
        "f:close()\r\n";
    const std::string exe = BuildSetup(dir, project);
    ASSERT_FALSE(exe.empty());
    SetupRun run = RunSetup(exe, dir);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(ExpectedFor(::GetSystemDefaultLangID()), ReadFile(out));
    std::printf("system language: %u\n", static_cast<unsigned>(::GetSystemDefaultLangID()));
}

TEST(LanguageSelection, StandardEnglishSetIsBuiltInAndSwitchingRebuildsTheTable) {
    ScratchFolder dir;
    const std::string out = dir / "lang.txt";
    SetupProject project;
    project.languageModules = kModules;  // after the standard English module
    project.files["main.lua"] =
        "local f = io.open(" + LuaString(out) + ", 'w')\r\n"
        "f:write(Application.GetLanguage(), ';', _tblErrorMessages[3701], ';')\r\n"
        "Application.SetLanguage(1031)\r\n"
        "f:write(Application.GetLanguage(), ';', _tblErrorMessages[3701], ';', Application.GetLocalizedString('HELLO'))\r\n"
        "f:close()\r\n";
    const std::string exe = BuildSetup(dir, project);
    ASSERT_FALSE(exe.empty());
    SetupRun run = RunSetup(exe, dir);
    ASSERT_TRUE(run.ended);
    const std::string text = ReadFile(out);
    const std::string language = std::to_string(::GetSystemDefaultLangID());
    EXPECT_EQ(0u, text.find(language + ";")) << text;
    if (PRIMARYLANGID(::GetSystemDefaultLangID()) == LANG_ENGLISH) {
        // every English variant maps to the standard English set
        EXPECT_EQ(std::string::npos, text.find(";ERR_ARCHIVE_FIND_FILE;")) << "English has a text: " << text;
    }
    EXPECT_NE(std::string::npos, text.find(";1031;Datei fehlt;Hallo")) << text;
}

}  // namespace
