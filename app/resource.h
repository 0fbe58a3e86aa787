// Resource identifiers of KZBootstrapRuntime.exe.
#pragma once

#define IDD_ABOUTBOX                    100
#define IDS_ABOUTBOX                    101
#define IDD_KZBOOTSTRAPRUNTIME_DIALOG   102
// Shares 102 with the dialog template above; string and dialog resources are numbered separately,
// so both can be found.
#define IDS_ARG_TYPE                    102
#define IDS_ARG_COUNT                   103
#define IDR_MAINFRAME                   128
#define IDD_DEBUG_WINDOW                131

#define IDC_METER                       1000
#define IDC_MESSAGE                     1001
#define IDC_STATUS                      1002
#define IDC_DEBUG_TEXT                  1008

// Its low four bits are zero, as OnMessage masks those bits off system menu commands before
// comparing.
#define IDM_ABOUTBOX                    0x0010

#define IDC_STATIC_TEXT                 -1
