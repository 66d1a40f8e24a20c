// shortcut_writer.exe SHORTCUT.lnk TARGET [ARGUMENTS]: saves a shortcut as Explorer does, through the
// shell's IShellLinkW, and prints "shortcut saved" (or "shortcut error=0x..."). The launcher's
// end-to-end tests drop such shortcuts onto it.
#include <windows.h>
// windows.h first: the COM and shell headers rely on its definitions.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link));
    }
    if (SUCCEEDED(hr)) hr = link->SetPath(argv[2]);
    if (SUCCEEDED(hr) && argc > 3) hr = link->SetArguments(argv[3]);
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) hr = file->Save(argv[1], TRUE);
    if (file != nullptr) file->Release();
    if (link != nullptr) link->Release();
    CoUninitialize();
    if (FAILED(hr)) {
        std::printf("shortcut error=0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::puts("shortcut saved");
    return 0;
}
