// The log option on the command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/kz_bootstrap_runtime_app.h"

namespace {

// One case: a readable name, the argument vector and the path GetLogPathOption should return.
struct LogOptionCase {
    const char* name;
    std::vector<std::string> args;  // argument 0 is the program path
    std::string expected;
};

// gtest calls this to print a case, so a failure shows the case name instead of the struct's
// bytes.
void PrintTo(const LogOptionCase& c, std::ostream* os) { *os << c.name; }

class LogOptionTest : public ::testing::TestWithParam<LogOptionCase> {};

TEST_P(LogOptionTest, FindsTheLogPath) {
    EXPECT_EQ(GetParam().expected, GetLogPathOption(GetParam().args)) << GetParam().name;
}

// The prefix may be typed in any case and with a dash or a slash, and it must start the argument.
// A bare prefix with no value is skipped. A dash form wins over a slash form in either order, and
// argument 0 is searched too. The generated names are case0, case1 and so on, because the
// descriptions contain characters gtest names cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogOptionTest,
    ::testing::Values(
        LogOptionCase{"no arguments", {"setup.exe"}, ""},
        LogOptionCase{"lower-case dash form", {"setup.exe", "-log:C:\\a.log"}, "C:\\a.log"},
        LogOptionCase{"mixed-case slash form keeps the value's case and blanks",
                      {"setup.exe", "/Log:C:\\My Logs\\Setup Run.LOG"}, "C:\\My Logs\\Setup Run.LOG"},
        LogOptionCase{"upper-case dash form", {"setup.exe", "-LOG:x.txt"}, "x.txt"},
        LogOptionCase{"bare prefix is passed over for a later slash form",
                      {"setup.exe", "-log:", "/LOG:x.log"}, "x.log"},
        LogOptionCase{"bare prefix is passed over for a later dash form",
                      {"setup.exe", "-log:", "-log:second.log"}, "second.log"},
        LogOptionCase{"dash form wins when it comes first", {"setup.exe", "-log:a.log", "/LOG:b.log"}, "a.log"},
        LogOptionCase{"dash form wins when it comes last", {"setup.exe", "/LOG:b.log", "-log:a.log"}, "a.log"},
        LogOptionCase{"the prefix must begin the argument", {"setup.exe", "x-log:a.log", "--log:b.log"}, ""},
        LogOptionCase{"other arguments are ignored", {"setup.exe", "/q", "-log:z.log", "/x"}, "z.log"},
        LogOptionCase{"argument 0 is searched too", {"-log:zero.log"}, "zero.log"}),
    [](const ::testing::TestParamInfo<LogOptionCase>& info) { return "case" + std::to_string(info.index); });

TEST(CommandLineOption, ExactMatchReturnsOnlyTheWholeArgument) {
    const std::vector<std::string> args = {"setup.exe", "/QUIETX", "/Quiet"};
    // "/QUIETX" only starts with the option and is passed over. "/Quiet" matches without regard to
    // case and comes back as typed.
    EXPECT_EQ("/Quiet", GetCommandLineOption(args, "/quiet", true, false));
    EXPECT_EQ("", GetCommandLineOption({"setup.exe", "/quietly"}, "/quiet", true, false));
}

TEST(CommandLineOption, WithoutValueOnlyReturnsTheWholeArgumentAsTyped) {
    // The whole argument comes back, prefix included, in its typed case: "-Log:C:\X", not just
    // "C:\X".
    EXPECT_EQ("-Log:C:\\X", GetCommandLineOption({"a.exe", "-Log:C:\\X"}, "-log:", false, false));
}

}  // namespace
