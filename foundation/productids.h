// Fixed identifiers of the game and the launcher build, used in requests,
// telemetry, registry keys and folder names.
#pragma once

#define VARNEL_GAME_NUMBER 6828
#define VARNEL_TEXT_(x) #x
#define VARNEL_TEXT(x) VARNEL_TEXT_(x)
#define VARNEL_GAME_ID VARNEL_TEXT(VARNEL_GAME_NUMBER)
#define VARNEL_LAUNCHER_VERSION "1.6.0"
#define VARNEL_APP_ID "varnelmtolvane"
#define VARNEL_CHANNEL_ID "2007"
#define VARNEL_PRODUCT_NAME "Sablethorn"

namespace product {

// The game's number at the publisher's services.
inline constexpr int kGameNumber = VARNEL_GAME_NUMBER;
inline constexpr char kGameId[] = VARNEL_GAME_ID;
inline constexpr wchar_t kGameIdW[] = L"" VARNEL_GAME_ID;
// The launcher's version, also sent as the SDK version.
inline constexpr char kLauncherVersion[] = VARNEL_LAUNCHER_VERSION;
inline constexpr wchar_t kLauncherVersionW[] = L"" VARNEL_LAUNCHER_VERSION;
// The application identifier: registry key, folder and rule names.
inline constexpr char kAppId[] = VARNEL_APP_ID;
inline constexpr wchar_t kAppIdW[] = L"" VARNEL_APP_ID;
inline constexpr wchar_t kRegistryKeyW[] = L"SOFTWARE\\" VARNEL_APP_ID;
// Sub-folder of the Documents folder, with both slashes.
inline constexpr char kDocumentsFolder[] = "/" VARNEL_APP_ID "/";
inline constexpr wchar_t kDocumentsFolderW[] = L"/" VARNEL_APP_ID "/";
inline constexpr char kChannelId[] = VARNEL_CHANNEL_ID;
// Window title, tray tip and autostart entry name.
inline constexpr char kProductName[] = VARNEL_PRODUCT_NAME;
inline constexpr wchar_t kProductNameW[] = L"" VARNEL_PRODUCT_NAME;

}  // namespace product
