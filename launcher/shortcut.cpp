#include "launcher/shortcut.h"

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <utility>

namespace qk {
namespace {

// One reference to a COM object, released once.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (object_ != nullptr) object_->Release();
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    void** out() { return reinterpret_cast<void**>(&object_); }

private:
    T* object_ = nullptr;
};

// COM for this thread while a shortcut is read; uninitialised only if this call initialised it.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }

private:
    HRESULT result_;
};

std::vector<std::wstring> splitArguments(const std::wstring& line) {
    std::vector<std::wstring> words;
    if (line.find_first_not_of(L" \t") == std::wstring::npos) return words;
    // CommandLineToArgvW reads its first word by the rules for a program's name: a stand-in takes that place.
    const std::wstring full = L"x " + line;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(full.c_str(), &count);
    if (split == nullptr) return words;
    for (int i = 1; i < count; ++i) words.emplace_back(split[i]);
    LocalFree(split);
    return words;
}

}  // namespace

Result<ShortcutTarget, HRESULT> readShortcut(const std::wstring& path) {
    // Declared first, so that COM outlives the references below.
    const ComScope com;
    ComRef<IShellLinkW> link;
    HRESULT hr =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
    if (FAILED(hr)) return Unexpected(hr);
    ComRef<IPersistFile> file;
    hr = link->QueryInterface(IID_IPersistFile, file.out());
    if (FAILED(hr)) return Unexpected(hr);
    hr = file->Load(path.c_str(), STGM_READ);
    if (FAILED(hr)) return Unexpected(hr);

    ShortcutTarget target;
    // Room for the longest path Windows can name.
    std::wstring buffer(32768, L'\0');
    // The item list holds the target's names in UTF-16; the plain path beside it is kept in the
    // ANSI code page of the machine that saved the shortcut, which may not spell them.
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items != nullptr) {
        if (SHGetPathFromIDListEx(items, buffer.data(), static_cast<DWORD>(buffer.size()), GPFIDL_DEFAULT)) {
            target.path = buffer.c_str();
        }
        CoTaskMemFree(items);
    }
    if (target.path.empty()) {
        hr = link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, 0);
        if (hr != S_OK) return Unexpected(hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr);
        target.path = buffer.c_str();
    }
    if (SUCCEEDED(link->GetArguments(buffer.data(), static_cast<int>(buffer.size())))) {
        target.arguments = splitArguments(buffer.c_str());
    }
    return target;
}

}  // namespace qk
