// A do-nothing steam_api64.dll: its presence in the process is what marks the Steam edition of the game.
#include <windows.h>

extern "C" __declspec(dllexport) bool SteamAPI_Init() { return true; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
