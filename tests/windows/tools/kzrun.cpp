// kzrun: starts a Windows program, optionally answers its message boxes and
// takes a screenshot of its windows, and reports its full 32-bit exit code
// (a Unix exit status would keep only the low 8 bits).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process_driver.h"

namespace {

void Usage() {
    std::printf(
        "usage: kzrun [options] PROGRAM [ARGS...]\n"
        "  --answer            click the default button of every message box the program shows,\n"
        "                      printing its caption and text\n"
        "  --screenshot FILE   save a BMP of the program's windows: once the first box is up,\n"
        "                      or, with --screenshot-delay, that long after its first window\n"
        "                      appeared\n"
        "  --screenshot-delay MS\n"
        "  --timeout SECONDS   end the program after this long (default 120); exit code 124 then\n"
        "  --help              this text\n"
        "Prints \"exit code: N\" and exits with the program's exit code.\n");
}

// Starts from an empty rect, which UnionRect absorbs, so the result is the bounding box of every
// window of the process; with no windows it stays empty.
RECT UnionOfWindows(DWORD pid) {
    RECT all{0, 0, 0, 0};
    for (HWND hwnd : kztest::ProcessWindows(pid)) {
        RECT rc;
        ::GetWindowRect(hwnd, &rc);
        ::UnionRect(&all, &all, &rc);
    }
    return all;
}

}  // namespace

// Options are read until the first argument that is not one of them, which becomes the program,
// and the rest are passed on unchanged. An option that needs a value but is last on the line falls
// to the break, so "kzrun --timeout" tries to start a program named "--timeout".
int main(int argc, char** argv) {
    bool answer = false;
    std::string screenshot;
    int screenshotDelay = -1;
    DWORD timeoutMs = 120000;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--answer") {
            answer = true;
        } else if (arg == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (arg == "--screenshot-delay" && i + 1 < argc) {
            screenshotDelay = std::atoi(argv[++i]);
        } else if (arg == "--timeout" && i + 1 < argc) {
            // The value is in seconds; "--timeout 5" gives 5000 ms, and text that is not a number
            // gives 0.
            timeoutMs = static_cast<DWORD>(std::atoi(argv[++i])) * 1000;
        } else {
            break;
        }
    }
    // A missing program and a failed start both exit with 2, and help exits with 0.
    if (i >= argc) {
        Usage();
        return 2;
    }
    std::string program = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    kztest::RunningProcess process;
    if (!process.Start(program, args)) {
        std::fprintf(stderr, "kzrun: cannot start %s (error %lu)\n", program.c_str(), ::GetLastError());
        return 2;
    }
    if (!screenshot.empty()) {
        HWND box = nullptr;
        // With a delay, it waits up to 30 s for any window and then sleeps for the delay;
        // otherwise it waits up to 2 s for a box.
        if (screenshotDelay >= 0) {
            process.WaitForWindow("", "", 30000);
            ::Sleep(static_cast<DWORD>(screenshotDelay));
        } else {
            box = process.WaitForBox(2000);
        }
        // No screenshot is taken if the program has already ended.
        if (process.IsRunning()) {
            ::Sleep(300);  // let every window paint
            if (kztest::SaveScreenRect(UnionOfWindows(process.Id()), screenshot)) {
                // " (no box)" is added only when no delay was given and no box appeared within the
                // 2 s.
                std::printf("screenshot: %s%s\n", screenshot.c_str(), (box || screenshotDelay >= 0) ? "" : " (no box)");
            }
        }
    }
    std::vector<kztest::BoxInfo> boxes;
    // Boxes are printed only after the wait, in the order they were collected.
    bool ended = process.WaitForExit(timeoutMs, answer, &boxes);
    for (const auto& box : boxes) {
        std::printf("box: [%s] %s\n", box.caption.c_str(), box.text.c_str());
    }
    if (!ended) {
        std::printf("kzrun: timed out; program ended\n");
        // 124 is returned whatever code the program itself had.
        return 124;
    }
    std::printf("exit code: %ld\n", static_cast<long>(process.ExitCode()));
    std::fflush(stdout);
    // The DWORD is cast to int so the full 32-bit code becomes kzrun's own exit code.
    return static_cast<int>(process.ExitCode());
}
