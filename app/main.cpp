// Process entry of KZBootstrapRuntime.exe.
#include <windows.h>

#include "app/kz_bootstrap_runtime_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Called first, so every later DLL load by bare name uses the restricted search path.
    MakeDllLoadingSafe();
    CKZBootstrapRuntimeApp app;
    app.InitInstance();
    return app.ExitInstance();
}
