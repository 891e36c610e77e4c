// Resource identifiers of the updater: window templates, controls, strings, icon.
#pragma once

#include <QString>

// Icon.
inline constexpr int IDR_MAINFRAME = 128;

// Window templates.
inline constexpr int IDD_UPDATE = 102;
inline constexpr int IDD_UPDATE_FAILED = 104;

// The caption close button of both dialogs.
inline constexpr int IDC_CLOSE = 107;

// Controls of the update dialog.
inline constexpr int IDC_PROGRESS = 1000;
inline constexpr int IDC_TITLE = 1001;
inline constexpr int IDC_STATUS = 1002;
inline constexpr int IDC_NOTES = 1003;
inline constexpr int IDC_NOTES_LABEL = 1004;
inline constexpr int IDC_STEP = 1007;
inline constexpr int IDC_INSTALL = 1013;
inline constexpr int IDC_LATER = 1014;

// Controls of the failure dialog.
inline constexpr int IDC_FAILED_TITLE = 1005;
inline constexpr int IDC_SITE_LINK = 1010;

// Results a dialog ends with.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Strings.
inline constexpr int IDS_INSTANCE_NAME = 136;  // names the single-instance socket
inline constexpr int IDS_UPDATER_TITLE = 137;  // window title and message box caption

// The text of a string of the updater's string table; empty for an unknown id.
QString LoadUpdaterString(int id);
