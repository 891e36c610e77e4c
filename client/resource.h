// Resource identifiers of the client: window templates, controls, strings, icon.
#pragma once

#include <QString>

// Window templates.
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_TOOLBAR = 103;

// Controls of the toolbar.
inline constexpr int IDC_BACK = 1000;
inline constexpr int IDC_FORWARD = 1001;
inline constexpr int IDC_REFRESH = 1002;
inline constexpr int IDC_HOME_PRIMARY = 1003;
inline constexpr int IDC_ADDRESS = 1004;
inline constexpr int IDC_BIND = 1005;
inline constexpr int IDC_ENTER = 1006;
inline constexpr int IDC_STOP = 1007;
inline constexpr int IDC_HOME_SECONDARY = 1008;

// Icon.
inline constexpr int IDR_MAINFRAME = 128;

// Strings.
inline constexpr int IDS_CAPTION = 128;
inline constexpr int IDS_HOME_PRIMARY = 131;
inline constexpr int IDS_HOME_SECONDARY = 132;
inline constexpr int AFX_IDS_APP_TITLE = 57344;

namespace qlclient {

// The text of a string resource (the client's string table); empty for an unknown id.
QString LoadStringResource(int id);

}  // namespace qlclient
