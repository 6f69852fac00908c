/* A stand-in for Windows' dwmapi.dll, for tests only: it logs each DwmSetWindowAttribute call as
 * a line "window<TAB>attribute<TAB>value<TAB>title" to the file named by DWM_LOG, and keeps
 * what was set, so that DwmGetWindowAttribute answers as Windows would; like Windows 10 before
 * build 18985, it refuses attribute 20 there, which it knew as 19. The other calls that
 * Qt makes do what they do where the desktop has no compositor. Loaded instead of Wine's own
 * with WINEDLLOVERRIDES=dwmapi=n,b from beside the program. */
#include <windows.h>

#define EXPORT __declspec(dllexport)
#define COMPOSITION_DISABLED ((HRESULT)0x80263001L) /* DWM_E_COMPOSITIONDISABLED */

static struct { HWND window; DWORD attribute, value; } kept[512];
static int kept_count;

/* The build of Windows that the system reports, whatever the program's manifest says. */
static DWORD build(void)
{
    typedef LONG(WINAPI * Query)(OSVERSIONINFOW *);
    OSVERSIONINFOW version = {0};
    version.dwOSVersionInfoSize = sizeof version;
    Query query = (Query)(void (*)(void))GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    return query && query(&version) == 0 ? version.dwBuildNumber : 0;
}

static DWORD *slot(HWND window, DWORD attribute)
{
    for (int i = 0; i < kept_count; i++)
        if (kept[i].window == window && kept[i].attribute == attribute)
            return &kept[i].value;
    if (kept_count == sizeof kept / sizeof kept[0])
        return NULL;
    kept[kept_count].window = window;
    kept[kept_count].attribute = attribute;
    kept[kept_count].value = 0;
    return &kept[kept_count++].value;
}

static void log_call(HWND window, DWORD attribute, DWORD value)
{
    WCHAR path[MAX_PATH], title[256];
    char line[1024];
    if (!GetEnvironmentVariableW(L"DWM_LOG", path, MAX_PATH))
        return;
    if (!GetWindowTextW(window, title, 256))
        title[0] = 0;
    int n = wsprintfA(line, "%p\t%lu\t%lu\t", (void *)window, attribute, value);
    n += WideCharToMultiByte(CP_UTF8, 0, title, -1, line + n, (int)sizeof line - n - 2, NULL, NULL) - 1;
    line[n++] = '\n';
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote;
    WriteFile(file, line, (DWORD)n, &wrote, NULL);
    CloseHandle(file);
}

EXPORT HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, const void *data, DWORD size)
{
    if (!IsWindow(window))
        return E_HANDLE;
    if (!data || size < sizeof(DWORD) || (attribute == 20 && build() < 18985))
        return E_INVALIDARG;
    DWORD value = *(const DWORD *)data;
    log_call(window, attribute, value);
    DWORD *place = slot(window, attribute);
    if (place)
        *place = value;
    return S_OK;
}

EXPORT HRESULT WINAPI DwmGetWindowAttribute(HWND window, DWORD attribute, void *data, DWORD size)
{
    if (!IsWindow(window))
        return E_HANDLE;
    if (!data || size < sizeof(DWORD))
        return E_INVALIDARG;
    DWORD *place = slot(window, attribute);
    *(DWORD *)data = place ? *place : 0;
    return S_OK;
}

EXPORT HRESULT WINAPI DwmIsCompositionEnabled(BOOL *enabled)
{
    if (!enabled)
        return E_INVALIDARG;
    *enabled = FALSE;
    return S_OK;
}

EXPORT BOOL WINAPI DwmDefWindowProc(HWND window, UINT message, WPARAM w, LPARAM l, LRESULT *result)
{
    (void)window, (void)message, (void)w, (void)l, (void)result;
    return FALSE;
}

EXPORT HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND window, const void *margins)
{
    (void)window, (void)margins;
    return COMPOSITION_DISABLED;
}

EXPORT HRESULT WINAPI DwmEnableBlurBehindWindow(HWND window, const void *blur)
{
    (void)window, (void)blur;
    return COMPOSITION_DISABLED;
}
