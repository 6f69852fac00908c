/* Tells every top-level window that the user's light or dark setting for apps has changed, as
 * Windows' Settings app does: WM_SETTINGCHANGE with "ImmersiveColorSet". Returns once each
 * window has handled it. For tests only. */
#include <windows.h>

int main(void)
{
    DWORD_PTR answer;
    return SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)L"ImmersiveColorSet",
                               SMTO_ABORTIFHUNG, 10000, &answer) ? 0 : 1;
}
